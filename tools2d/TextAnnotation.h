#pragma once

#include "Points2DModel.h"

#include <QString>

// The text of a text annotation and the size it was last drawn with, which
// is where the annotation can be picked.
class TextAnnotation : public OverlayAttachment
{
public:
    static const int Key = 0;

    QString text;
    int textHeight = 0;
    int textWidth = 0;
};

// Null when the object carries no text.
inline TextAnnotation *textAnnotationOf(const Points2DModel *object)
{
    return object ? dynamic_cast<TextAnnotation *>(object->attachment(TextAnnotation::Key)) : nullptr;
}
