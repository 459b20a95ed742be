#pragma once

#include "Base3DObjectView.h"
#include "BaseCalibrationView.h"
#include "BaseOverlayView.h"
#include "BaseROIView.h"
#include "BaseToolView.h"
#include "DicomFrameRef.h"
#include "ImageFrameInfo.h"
#include "ImageLayer.h"
#include "SeriesObjectView.h"

#include <QMap>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QStringList>
#include <QTransform>

#include <vector>

class QPainter;
class QPixmap;

// One image of a series on screen, held as a stack of layers. Each layer is
// rendered once into a widget-sized image and reused until the view is
// marked dirty, so repaints for tools, cursors and texts only blit. Rendering
// is lazy: callers change the state, call invalidate() and then update().
class ImageView : public SeriesObjectView,
                  public BaseToolView,
                  public Base3DObjectView,
                  public BaseROIView,
                  public BaseOverlayView,
                  public BaseCalibrationView
{
    Q_OBJECT

public:
    enum Corner { TopLeft = 0, TopRight = 1, BottomLeft = 2, BottomRight = 3 };

    explicit ImageView(QWidget *parent = nullptr);
    ~ImageView() override;

    void setLayerCount(int count);
    // An index equal to the layer count appends a layer first; other indices
    // out of range change no layer. The view is marked dirty in every case.
    void setLayer(int index, const RasterImage &image, const QString &unit, const WindowLevel &windowLevel,
                  const RenderConfig &colourTable, const QTransform &transform);
    void setLayerOverlay(int index, const QPixmap &overlay, const QTransform &overlayTransform);
    void setFrame(int frameNumber, const DicomFrameRef &reference, const ImageFrameInfo &info);

    // The lists reach the screen with the next rebuild of the shown texts.
    // A text shown in the middle of the cell over whatever the layers show:
    // why a frame the cell stands for shows no picture. Empty: none.
    void setMessage(const QString &text);
    QString message() const { return m_message; }
    void setTopLeftTexts(const QStringList &texts);
    void setTopRightTexts(const QStringList &texts);
    void setBottomLeftTexts(const QStringList &texts);
    void setBottomRightTexts(const QStringList &texts);
    // Shows the corner lists given since the last rebuild.
    void updateCornerTexts();
    // The texts as painted: the top-right list ends with the zoom line.
    QStringList shownTexts(int corner) const;

    // Stored only: the caller invalidates and updates.
    void setRotation(double degrees);
    double rotation() const { return m_rotation; }
    // Axis 1 (Qt's y axis) mirrors left-right, axis 0 (x) top-bottom.
    void setFlip(int axis, bool on);
    bool isFlippedHorizontally() const { return m_flipHorizontal; }
    bool isFlippedVertically() const { return m_flipVertical; }
    void setCalibratedSpacing(double spacing);
    void setDsaShift(const QPoint &shift);
    QPoint dsaShift() const { return m_dsaShift; }

    // The next paint renders every layer again; schedules no paint itself.
    void invalidate();
    bool isDirty() const { return m_dirty; }

    // -1 means fit to the widget.
    float zoom() const { return float(m_zoom); }
    double effectiveZoom() const { return m_effectiveZoom; }
    QPointF pan() const { return m_pan; }
    // The widget point anchor keeps the image point under it.
    void setZoom(double zoom, const QPoint &anchor);
    void zoomAboutCentre(double zoom);
    void panBy(const QPointF &delta);
    // Centres the image at the current zoom.
    void centerImage();

    int frameNumber() const { return m_frameNumber; }
    DicomFrameRef frameRef() const { return m_frameRef; }
    ImageFrameInfo frameInfo() const { return m_frameInfo; }

    // An invalid size for an index out of range.
    QSize layerSize(int index) const;
    // Layer-0 image coordinates to widget coordinates.
    QTransform viewTransform() const;
    // A pixel's height over its width as drawn (1 for square pixels), and the
    // layer-0 image's size in columns with its rows scaled by it.
    double pixelHeightOverWidth() const;
    QSizeF shownImageSize() const;
    // The part of the widget the image covers.
    QRectF visibleImageRect() const;
    // The view transform moved so that the visible part starts at (0, 0).
    QTransform captureTransform() const;
    // The layer resampled through its own transform and then t into an image of
    // the given size, carrying the layer's window/level.
    RasterImage layerImage(const QSize &size, const QTransform &t, int index) const;
    // Off-screen rendering for captures; null without layers or when a layer
    // cannot be composed. With overlays, measurement and annotation painters
    // draw on top, nothing else.
    QImage renderToImage(const QSize &size, const QTransform &t, bool withOverlays) const;

    // The mouse-move operation put on a button (Qt button value); 0 for none.
    int mouseOperation(int button) const;

    // BaseToolView
    double pixelSpacing() const override;
    QPointF pixelSpacingXY() const override;
    ViewportInfo viewportInfo() const override;
    // Base3DObjectView
    bool modelMatrix(Matrix4d &matrix) const override;
    // BaseROIView
    RasterImage layerImage(int layer) const override;
    QString layerUnit(int layer) const override;
    quint64 layerRevision(int layer) const override;
    int layerCount() const override;
    QPointF mapToLayer(int layer, const QPointF &point) const override;
    // BaseOverlayView
    OverlayLocation currentLocation() const override;
    // BaseCalibrationView: the image series view holding the view keeps the
    // calibration for all its images.
    bool canCalibrate() const override;
    void calibrate(double millimetresPerPixel) override;

signals:
    void imageFrameChanged();

protected:
    // Renders every layer into its cached widget-sized image.
    virtual void renderLayers();
    // Draws the cached layer images, layer 0 first.
    virtual void paintLayers(QPainter *painter);

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

    const std::vector<ImageLayer> &layers() const { return m_layers; }

private:
    void updateZoom();
    void leaveFitMode();
    void rebuildShownTexts();
    void paintCornerTexts(QPainter *painter);
    // The zoom a change starts from: the requested one, or the fitted one in fit mode.
    double currentZoomFactor() const;
    bool hasLayer(int index) const { return index >= 0 && index < int(m_layers.size()); }

    std::vector<ImageLayer> m_layers;
    int m_frameNumber = 0;
    double m_zoom = -1.0;
    double m_effectiveZoom = 1.0;
    double m_calibratedSpacing = -1.0;
    QPointF m_pan;
    double m_rotation = 0.0;
    bool m_flipHorizontal = false;
    bool m_flipVertical = false;
    QStringList m_cornerTexts[4];
    QStringList m_shownCornerTexts[4];
    QString m_message;
    bool m_dirty = false;
    ImageFrameInfo m_frameInfo;
    DicomFrameRef m_frameRef;
    QMap<int, int> m_mouseOperations;
    QPoint m_dsaShift;
    quint64 m_lastLayerRevision = 0;
};
