#pragma once

#include "BasePaintTool.h"

class QColor;
class QPen;
struct ImageFrameInfo;

// Draws scout lines: on an image of one series, where the images of another
// series of the same study view cut the plane of the shown image, limited to
// those images' extent. Which lines show, and how, follows the form's
// scout-line settings; nothing shows until the form switches them on.
class SeriesLinkagePaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    explicit SeriesLinkagePaintTool(QObject *parent = nullptr);

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;

    // The segment where the rectangle of frame `other` cuts the plane of
    // `shown`, in `shown`'s image pixels; false when the planes are
    // parallel, do not cross inside the rectangle, or a spacing is unknown.
    static bool scoutSegment(const ImageFrameInfo &shown, const ImageFrameInfo &other, QPointF &from, QPointF &to);

private:
    void drawSegment(const ViewportInfo &info, QPainter *painter, const ImageFrameInfo &shown,
                     const ImageFrameInfo &other, const QPen &pen) const;
};
