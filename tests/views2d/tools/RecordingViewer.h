#pragma once

#include "BaseToolView.h"
#include "Form.h"
#include "ImageViewerFormInterface.h"

#include <QList>

class ImageView;

// A form that is no image viewer.
class PlainForm : public Form
{
public:
    PlainForm() : Form(0) {}
    void setFormObjects(const SharedFormObjectsList &) override {}
    QString formType() const override { return QStringLiteral("PlainForm"); }
};

// The image viewer as the tools see it: it keeps one window and records what
// it is handed.
class RecordingViewer : public PlainForm, public ImageViewerFormInterface
{
public:
    WindowLevel windowLevelOf(ImageView *) const override { return windowLevel; }
    void setWindowLevel(ImageView *view, const WindowLevel &value) override
    {
        windowLevel = value;
        views << view;
    }
    void rotateImages(double angle) override { angles << angle; }

    WindowLevel windowLevel = WindowLevel(40.0f, 400.0f, 0.0f);
    QList<ImageView *> views;
    QList<double> angles;
};

// A tool view that is no image view.
class PlainToolView : public BaseToolView
{
};
