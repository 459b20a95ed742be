// Measurements and markers: deleting them and their default drawing
// parameters.
#include "MPRViewerForm.h"

#include "DialogRunner.h"
#include "MPRRenderView.h"
#include "MPRView.h"
#include "MarkerData.h"
#include "MarkerDefaults.h"
#include "OverlayControllerTool.h"
#include "OverlayPaintTool.h"
#include "AnnotationAction.h"
#include "RenderParamsDialog.h"
#include "SettingsStore.h"
#include "StoredSetting.h"
#include "ToolAction.h"
#include "RasterImage.h"
#include "VolumeModel.h"

#include <QMessageBox>

// Sums the objects of the painters that are overlay tools; other painters hold nothing that is
// counted here.
int MPRViewerForm::measurementCount() const
{
    int count = 0;
    for (BasePaintTool *painter : m_measurementPainters)
        if (auto *overlay = qobject_cast<OverlayPaintTool *>(painter))
            count += overlay->objectCount();
    return count;
}

// Asks only if there is something to delete. Any answer but Yes, closing the box included, keeps
// the measurements. The loop visits the same painters that measurementCount counted, so what was
// counted is what gets erased.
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

// Reads the stored parameters, lets the user edit them, then hands the result first to the tools
// and then to the settings. Cancelling returns before either, so both keep their old values. The
// footnote flag lives under the measuring tool's key, the other three under the ROI tool's.
void MPRViewerForm::setDefaultRoiRenderParams()
{
    const QString colorKey = QStringLiteral("Tools/Roi_tool/Color");
    const QString widthKey = QStringLiteral("Tools/Roi_tool/Line_width");
    const QString sizeKey = QStringLiteral("Tools/Roi_tool/Text_size");
    const QString footnoteKey = QStringLiteral("Tools/Measuring_tool/Is_footnote_line_visible");
    OverlayRenderParams params;
    params.color = StoredSetting::color(colorKey);
    params.lineWidth = StoredSetting::number(widthKey);
    params.textSize = StoredSetting::integer(sizeKey);
    params.footnoteLine = StoredSetting::flag(footnoteKey);
    RenderParamsDialog dialog(params, 0xF);
    if (DialogRunner::exec(&dialog) != QDialog::Accepted)
        return;
    params = dialog.renderParams();
    // New objects take these; those already drawn keep their own.
    for (QAction *action : m_measurementAction->actions()) {
        // Actions that carry no ToolAction, or whose tool is not an overlay controller, take no
        // drawing parameters and are passed over.
        auto *toolAction = qobject_cast<ToolAction *>(action);
        if (auto *tool = toolAction ? qobject_cast<OverlayControllerTool *>(toolAction->tool()) : nullptr)
            tool->setDefaultRenderParams(params);
    }
    // Written under the keys read above, so the next dialog opens with these values.
    SettingsStore *settings = SettingsStore::instance();
    settings->setValue(colorKey, params.color);
    settings->setValue(widthKey, params.lineWidth);
    settings->setValue(sizeKey, params.textSize);
    settings->setValue(footnoteKey, params.footnoteLine);
}

// Clears the markers of the layers of the selected view at once, without a question, unlike
// eraseMeasuringTools. Does nothing when no view is selected.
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
    editDefaultMarkerProperties(this);
}
