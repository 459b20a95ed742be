#pragma once

#include <QImage>
#include <QPair>
#include <QPointF>
#include <QSharedPointer>
#include <QSize>
#include <QVector3D>
#include <QVector>

class RasterImage;
class Study;

// A second base of the forms whose view can be captured as a picture or as
// image data with its geometry. Capture mode 1 is the view as shown.
class BaseSCForm
{
public:
    BaseSCForm();
    virtual ~BaseSCForm();

    int captureMode() const { return m_captureMode; }
    void setCaptureMode(int mode) { m_captureMode = mode; }
    double captureScale() const { return m_captureScale; }
    void setCaptureScale(double scale) { m_captureScale = scale; }
    QSize captureSize() const { return m_captureSize; }
    void setCaptureSize(const QSize &size) { m_captureSize = size; }

    virtual QImage grabViewImage() = 0;
    // Millimetres per captured pixel along x (between columns) and along y
    // (between rows); (0, 0) when nothing is shown.
    virtual QPointF capturePixelSpacing(int layer) = 0;
    virtual QVector3D mapToPatient(int layer) = 0;
    // The captured plane's row and column directions in patient space.
    virtual QPair<QVector3D, QVector3D> viewPlaneAxes(int layer) = 0;
    virtual QSharedPointer<Study> study() = 0;
    virtual RasterImage grabViewRasterImage(int layer) = 0;
    // The last argument of the next three is reserved; callers pass 0.
    virtual QVector<double> sliceOffsets(int layer, double spacing, int flags);
    virtual QVector3D slicePosition(int layer, double offset, int flags);
    virtual RasterImage grabSliceRasterImage(int layer, double offset, int flags);
    // An off-screen render target of the view, as a handle; 0 when the form has none.
    virtual int createCaptureParams(const QSize &size);
    virtual void destroyCaptureParams(int target);
    virtual RasterImage renderRasterImage(int target, int axis, double angle, bool flag, int layer);

private:
    int m_captureMode = 1;
    double m_captureScale = 1.0;
    QSize m_captureSize;
};
