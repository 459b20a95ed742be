// The slab thickness menu, rotation, flips, measurements, markers and the
// capture of the MPR form: connected, but doing nothing yet apart from
// enabling the thickness button for the projecting render methods.
#include "MPRViewerForm.h"

#include "MPRRenderView.h"
#include "MPRView.h"
#include "RasterImage.h"
#include "VolumeModel.h"

#include <QToolButton>

void MPRViewerForm::updateThicknessMenu()
{
    if (!m_thicknessButton)
        return;
    MPRRenderView *view = m_selectedView ? m_selectedView->renderView() : nullptr;
    if (!view || !view->volumeModel(0)) {
        m_thicknessButton->setEnabled(false);
        return;
    }
    // A plain section has no slab to thicken.
    m_thicknessButton->setEnabled(view->renderMethod() != 0);
}

void MPRViewerForm::onThicknessAction()
{
}

void MPRViewerForm::setCommonThickness(bool common)
{
    Q_UNUSED(common)
}

void MPRViewerForm::onRotateImage90degreesClockwise()
{
}

void MPRViewerForm::onSetImageRotationAngle(int angle)
{
    Q_UNUSED(angle)
}

void MPRViewerForm::resetViewsOrientation()
{
}

void MPRViewerForm::flipImage(Qt::Axis axis, bool flip)
{
    Q_UNUSED(axis)
    Q_UNUSED(flip)
}

void MPRViewerForm::eraseMeasuringTools()
{
}

void MPRViewerForm::setDefaultRoiRenderParams()
{
}

void MPRViewerForm::removeAllMarkers()
{
}

void MPRViewerForm::setDefaultMarkerProperties()
{
}

QImage MPRViewerForm::grabViewImage()
{
    return QImage();
}

QPointF MPRViewerForm::capturePixelSpacing(int)
{
    return QPointF();
}

QVector3D MPRViewerForm::mapToPatient(int)
{
    return QVector3D();
}

QPair<QVector3D, QVector3D> MPRViewerForm::viewPlaneAxes(int)
{
    return {};
}

RasterImage MPRViewerForm::grabViewRasterImage(int)
{
    return RasterImage();
}
