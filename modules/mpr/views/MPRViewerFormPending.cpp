// The measurements and capture of the MPR form, connected but doing nothing
// yet, and the removal of all markers.
#include "MPRViewerForm.h"

#include "MPRRenderView.h"
#include "MPRView.h"
#include "MarkerData.h"
#include "RasterImage.h"
#include "VolumeModel.h"

#include <QToolButton>

void MPRViewerForm::eraseMeasuringTools()
{
}

void MPRViewerForm::setDefaultRoiRenderParams()
{
}

void MPRViewerForm::removeAllMarkers()
{
    MPRRenderView *view = m_selectedView ? m_selectedView->renderView() : nullptr;
    if (!view)
        return;
    // The markers live in the models, so every view and every other form on
    // the same models loses them too.
    for (int layer = 0; layer < view->volumeCount(); ++layer) {
        VolumeModel *model = view->volumeModel(layer);
        if (!model)
            break;
        model->markerData()->clear();
    }
    update();
    updateViews();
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
