#pragma once

#include "BaseOverlayView.h"
#include "BasePaintTool.h"
#include "BaseToolView.h"
#include "ViewportInfo.h"

#include <QImage>
#include <QPainter>
#include <QTransform>
#include <QWidget>

// A view for the overlay tools' tests: a widget that is a tool view and an
// overlay view, with a settable world-to-screen transform, location and
// spacing, drawing an optional background image under its paint tools.
class OverlayTestView : public QWidget, public BaseToolView, public BaseOverlayView
{
public:
    explicit OverlayTestView(const QSize &size = QSize(400, 300))
    {
        resize(size);
        m_location = OverlayLocation::forFrame(DicomFrameRef(QStringLiteral("1.2.826.0.1.3"), 3), 0);
    }

    void setWorldToScreen(const QTransform &transform) { m_transform = transform; }
    void setLocation(const OverlayLocation &location) { m_location = location; }
    void setSpacing(double spacing) { m_spacing = spacing; m_spacingXY = QPointF(spacing, spacing); }
    // Pixels that are not square: x and y differ, the plain spacing stays y's.
    void setSpacingXY(const QPointF &spacing) { m_spacing = spacing.y(); m_spacingXY = spacing; }
    void setBackground(const QImage &image) { m_background = image; }

    double pixelSpacing() const override { return m_spacing; }
    QPointF pixelSpacingXY() const override { return m_spacingXY; }
    OverlayLocation currentLocation() const override { return m_location; }
    ViewportInfo viewportInfo() const override
    {
        return ViewportInfo(const_cast<OverlayTestView *>(this), size(), 96, 96, m_transform);
    }

    // What a capture draws: the view rendered into an image, off-screen.
    QImage renderOffscreen()
    {
        QImage image(size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        ViewportInfo info = viewportInfo();
        info.setOffscreen(true);
        paintTools(info, &painter);
        return image;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        paintTools(viewportInfo(), &painter);
    }

private:
    void paintTools(const ViewportInfo &info, QPainter *painter)
    {
        if (!m_background.isNull()) {
            painter->save();
            painter->setTransform(m_transform);
            painter->drawImage(QPointF(0, 0), m_background);
            painter->restore();
        }
        for (int i = 0; i < paintToolCount(); ++i)
            paintTool(i)->paint(info, painter);
    }

    QTransform m_transform;
    OverlayLocation m_location;
    double m_spacing = -1.0;
    QPointF m_spacingXY{ -1.0, -1.0 };
    QImage m_background;
};
