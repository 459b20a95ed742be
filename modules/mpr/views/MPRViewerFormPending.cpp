// Deleting measurements and markers; the default-parameter dialogs and the
// capture of the MPR form are connected but do nothing yet.
#include "MPRViewerForm.h"

#include "DialogRunner.h"
#include "MPRRenderView.h"
#include "MPRView.h"
#include "MarkerData.h"
#include "OverlayPaintTool.h"
#include "RasterImage.h"
#include "VolumeModel.h"

#include <QMessageBox>

int MPRViewerForm::measurementCount() const
{
    int count = 0;
    for (BasePaintTool *painter : m_measurementPainters)
        if (auto *overlay = qobject_cast<OverlayPaintTool *>(painter))
            count += overlay->objectCount();
    return count;
}

void MPRViewerForm::eraseMeasuringTools()
{
    if (measurementCount() == 0)
        return;
    QMessageBox question(QMessageBox::Question, tr("Delete measurements"),
                         tr("Do you really want to delete all measurements?"), QMessageBox::Yes | QMessageBox::No,
                         this);
    if (DialogRunner::exec(&question) != QMessageBox::Yes)
        return;
    for (BasePaintTool *painter : m_measurementPainters)
        if (auto *overlay = qobject_cast<OverlayPaintTool *>(painter))
            overlay->erase();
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
