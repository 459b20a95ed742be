#pragma once

#include "RasterImage.h"
#include "RenderConfig.h"
#include "WindowLevel.h"

#include <QImage>
#include <QString>
#include <QTransform>
#include <QWidget>

// The picture of the W/L dialog: one image layer rendered through a window and
// a colour table, fitted into the widget with its aspect kept, on black.
class WLPreviewView : public QWidget
{
    Q_OBJECT

public:
    explicit WLPreviewView(QWidget *parent = nullptr);
    ~WLPreviewView() override;

    // Only layer 0 is shown; the key names the layer for callers that cache.
    void setLayer(int layer, const RasterImage &image, const QString &key, const WindowLevel &windowLevel,
                  const RenderConfig &config, const QTransform &transform);
    QImage renderedLayer() const { return m_rendered; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_rendered;
};
