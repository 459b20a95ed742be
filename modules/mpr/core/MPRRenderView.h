#pragma once

#include "BaseOverlayView.h"
#include "BaseROIView.h"
#include "Halvex.h"
#include "RasterImage.h"
#include "RenderConfig.h"
#include "VolumeRenderView.h"
#include "WindowLevel.h"

#include <QImage>
#include <QRectF>
#include <QTransform>
#include <QVector>
#include <QVector3D>

#include <vector>

// One multiplanar section of the layers' volumes: a plain section, a slab
// projected by maximum, minimum or mean, or a curved section along a curve.
// The camera is orthographic with the section in the eye's z = 0 plane; the
// shown image may be turned and mirrored about the widget centre.
//
// Spaces besides the base's: slice-image coordinates (a layer's voxel units
// from the top-left corner of the section's bounding rectangle) and, in curved
// mode, curve coordinates (fractions of the curve's length, horizontally from
// -0.5 at its start to 0.5 at its end).
class MPRRenderView : public VolumeRenderView, public BaseROIView, public BaseOverlayView
{
    Q_OBJECT

public:
    explicit MPRRenderView(QWidget *parent = nullptr);
    ~MPRRenderView() override;

    double slabThickness() const { return m_slabThickness; }
    void setSlabThickness(double thickness);
    double maxSlabThickness(int layer) const;
    // The library ids of the slab's clip planes at +thickness/2 and -thickness/2; -1 when none.
    int upperSlabPlane() const { return m_upperSlabPlane; }
    int lowerSlabPlane() const { return m_lowerSlabPlane; }

    // Render methods (0 plain section, 1 MIP, 2 MinIP, 3 AIP): the slab
    // becomes two clip planes, or a depth range in curved mode.
    void applyRenderMethod() override;

    bool isCurvedMPRMode() const { return m_curvedMode; }
    void setCurvedMPRMode(bool on);
    // The curve in layer 0's voxel space; mode is the layer the records are
    // handed over for (0).
    bool setCurve(const QVector<QVector3D> &points, const QVector<QVector3D> &yAxes,
                  const QVector<QVector3D> &zAxes, int mode);
    QVector<QVector3D> curvePoints() const { return m_curvePoints; }
    double curveLength() const { return m_curveLength; }
    double curveRotationAngle() const { return m_curveRotationAngle; }
    void setCurveRotationAngle(double angle);
    QPointF curvedToWidget(const QPointF &curvePoint) const;
    QPointF widgetToCurved(const QPointF &widgetPoint) const;

    QVector3D planeNormal() const;
    void moveSectionTo(const QVector3D &normalizedPoint);
    void moveSectionToLayerPoint(const QVector3D &voxel, int layer);
    // Eye-space bounds of the layer's voxel box 0..n-1 (0..n when widened):
    // xmin, ymin, zmin, xmax, ymax, zmax.
    bool volumeViewBox(double out[6], int layer, bool widen) const;

    QTransform imageTransform() const { return m_imageTransform; }
    bool setImageTransform(const QTransform &transform);
    void flip(Qt::Axis axis, bool on);
    bool isFlipped(Qt::Axis axis) const;

    double pixelsPerUnit(int layer) const;
    QVector<double> sliceDepths(int layer, double step) const;

    // Image geometry and captures.
    QRectF sliceRect(int layer, bool forDisplay = true) const;
    QTransform sliceToWidget(int layer) const;
    QTransform centreTransform(const QSize &size) const;
    QTransform centreTransform() const { return centreTransform(size()); }
    QRectF imageRect(int layer, bool transformed) const;
    QRectF visibleImageRect() const;
    QSize imageSize(int layer, double step, bool transformed = false) const;
    QTransform captureOrigin(int layer) const;
    QTransform captureTransform() const;
    // Slice-image coordinates of the layer into an output image that holds one
    // pixel per step voxels, turned and mirrored as shown.
    QTransform layerToOutput(int layer, double step) const;
    // An image of the layer sampled every imageStep voxels, redrawn into such an output.
    RasterImage layerImageInOutput(const RasterImage &image, int layer, double step, double imageStep = 1.0) const;
    // Unit in-section directions (widget x, then widget y) in the layer's voxel space.
    bool sectionAxes(int layer, bool transformed, QVector3D *xAxis, QVector3D *yAxis) const;
    // The voxel under the top-left corner of the layer's slice rectangle, moved to an eye depth.
    QVector3D imagePointToVoxel(int layer, double depth, bool transformed) const;
    QVector3D widgetToVoxel(int layer, const QPointF &widgetPoint) const;

    // Slice images in stored values.
    RasterImage layerSliceImage(int layer, double step) const;
    RasterImage planarSliceImage(int layer, const QSize &size, double step, const QVector3D &origin,
                                 const QVector3D &xAxis, const QVector3D &yAxis, int method,
                                 double thickness) const;
    RasterImage curvedSliceImage(int layer, const QSize &size, double ymin, double ymax,
                                 const QVector<QVector3D> &points, const QVector<QVector3D> &yAxes,
                                 const QVector<QVector3D> &zAxes, int method, double thickness) const;
    QImage composeLayerImage(const QSize &size, const QTransform &transform,
                             const QVector<WindowLevel> &windowLevels,
                             const QVector<RenderConfig> &renderConfigs, bool withTools);

    // The grey-level table of a layer, uploaded as ambient colour with the light off.
    void applyRenderConfigs(RenderConfig *config, WindowLevel *windowLevel, int layer) override;
    // Sections are sampled at full resolution and the base quality, whatever the device.
    void applyTargetFps(float target) override;

    // VolumeRenderView
    bool requestRender() override;
    void refresh() override;
    void updateInfoText() override;
    void resetZoom() override;
    QVector3D pickSurfacePoint(const QPointF &position) override;
    QPointF projectPoint(const QVector3D &point) override;
    void zoomByDelta(double delta) override;
    void pan(double dx, double dy) override;
    void paintImage(QPainter *painter, RenderParams *block) override;
    float nearClipDistance() const override;
    float farClipDistance() const override;

    // Base3DObjectView, Base3DView
    bool modelMatrix(Matrix4d &matrix) const override;
    QPointF toWidgetPoint(const QPointF &ndc) const override;
    QPointF toNormalizedPoint(const QPointF &pixel) const override;

    // BaseToolView
    double pixelSpacing() const override;
    ViewportInfo viewportInfo() const override;

    // BaseROIView
    RasterImage layerImage(int layer) const override;
    QString layerUnit(int layer) const override;
    int layerCount() const override;
    QPointF mapToLayer(int layer, const QPointF &point) const override;
    // From the volume's record of removed voxels (cuts, and what lies
    // outside a tilted stack) and the volume's box.
    QVector<bool> layerGaps(int layer, const QVector<QPoint> &pixels) const override;
    // The volume's revision: its cuts, their undo and redo.
    quint64 layerRevision(int layer) const override;

    // BaseOverlayView
    OverlayLocation currentLocation() const override;

    // Curve records for a layer, carried from layer 0's voxel space; empty on failure.
    std::vector<HXCurvePoint> buildCurveSamples(int layer, const QVector<QVector3D> &points,
                                                const QVector<QVector3D> &yAxes,
                                                const QVector<QVector3D> &zAxes) const;

signals:
    void slabThicknessChanged(double thickness);
    void curvedMPRModeEnabled(bool on);
    void curveChanged();
    void curveRotationAngleChanged(double angle);
    void viewSelected();

public slots:
    void onModelMatrixChanged();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    // Where layerSliceImage samples a layer: the image size, the slab's
    // thickness in voxels, and the plane's corner and axes or the rows of
    // the curved slice.
    struct SliceSampling
    {
        QSize size;
        double thickness = 0.0;
        QVector3D origin, xAxis, yAxis;
        double ymin = 0.0, ymax = 0.0;
    };
    bool sliceSampling(int layer, double step, SliceSampling *out) const;
    bool layerMatrices(int layer, double modelView[16], double mvp[16]) const;
    bool layerVolumeMatrix(int layer, double out[16]) const;
    QPointF baseToWidget(const QPointF &ndc) const;
    QPointF baseToNormalized(const QPointF &pixel) const;
    QRectF planarSliceRect(int layer, bool forDisplay) const;
    QRectF curvedSliceRect(int layer) const;
    QPointF curvedToWidgetUntransformed(const QPointF &curvePoint) const;
    double curveScale() const;
    QVector3D snapToVoxelBounds(int layer, const QVector3D &voxel) const;
    int setSlabClipPlane(int id, double offset);
    void removeSlabPlanes();
    void updateSlabGeometry();
    void moveBySlices(double notches);
    void clearCachedImage() { m_cachedImage = QImage(); }

    double m_slabThickness = 50.0;
    int m_upperSlabPlane = -1;
    int m_lowerSlabPlane = -1;
    bool m_curvedMode = false;
    double m_curveRotationAngle = 0.0;
    QTransform m_imageTransform;
    QImage m_cachedImage;
    QVector<RenderConfig> m_renderConfigs;
    QVector<WindowLevel> m_windowLevels;
    QVector<QVector3D> m_curvePoints;
    QVector<QVector3D> m_curveYAxes;
    QVector<QVector3D> m_curveZAxes;
    double m_curveLength = 0.0;
    bool m_flippedHorizontally = false;
    bool m_flippedVertically = false;
    QPointF m_lastPosition;
};
