// Measurements and markers: deleting them and their default drawing
// parameters.
#include "MPRViewerForm.h"

#include "DialogRunner.h"
#include "MPRRenderView.h"
#include "MPRView.h"
#include "MarkerData.h"
#include "OverlayControllerTool.h"
#include "OverlayPaintTool.h"
#include "PointPropertiesDialog.h"
#include "AnnotationAction.h"
#include "RenderParamsDialog.h"
#include "SettingsStore.h"
#include "ToolAction.h"
#include "RasterImage.h"
#include "VolumeModel.h"

#include <QMessageBox>

#include <cmath>

namespace {

// A stored value of the wrong type reads as the key's default.
QColor storedColor(const QString &key)
{
    const QVariant stored = SettingsStore::instance()->value(key);
    QColor color;
    if (stored.type() == QVariant::Color)
        color = stored.value<QColor>();
    else if (stored.type() == QVariant::String)
        color = QColor(stored.toString());
    return color.isValid() ? color : SettingsStore::instance()->defaultValue(key).value<QColor>();
}

float storedFloat(const QString &key)
{
    bool ok = false;
    const float value = SettingsStore::instance()->value(key).toFloat(&ok);
    return ok && std::isfinite(value) ? value : SettingsStore::instance()->defaultValue(key).toFloat();
}

int storedInt(const QString &key)
{
    bool ok = false;
    const int value = SettingsStore::instance()->value(key).toInt(&ok);
    return ok ? value : SettingsStore::instance()->defaultValue(key).toInt();
}

bool storedBool(const QString &key)
{
    const QVariant stored = SettingsStore::instance()->value(key);
    if (stored.type() == QVariant::Bool)
        return stored.toBool();
    if (stored.type() == QVariant::String) {
        const QString text = stored.toString().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("false"))
            return text == QLatin1String("true");
    }
    return SettingsStore::instance()->defaultValue(key).toBool();
}

} // namespace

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
    const QString colorKey = QStringLiteral("Tools/Roi_tool/Color");
    const QString widthKey = QStringLiteral("Tools/Roi_tool/Line_width");
    const QString sizeKey = QStringLiteral("Tools/Roi_tool/Text_size");
    const QString footnoteKey = QStringLiteral("Tools/Measuring_tool/Is_footnote_line_visible");
    OverlayRenderParams params;
    params.color = storedColor(colorKey);
    params.lineWidth = storedFloat(widthKey);
    params.textSize = storedInt(sizeKey);
    params.footnoteLine = storedBool(footnoteKey);
    RenderParamsDialog dialog(params, 0xF);
    if (DialogRunner::exec(&dialog) != QDialog::Accepted)
        return;
    params = dialog.renderParams();
    // New objects take these; those already drawn keep their own.
    for (QAction *action : m_measurementAction->actions()) {
        auto *toolAction = qobject_cast<ToolAction *>(action);
        if (auto *tool = toolAction ? qobject_cast<OverlayControllerTool *>(toolAction->tool()) : nullptr)
            tool->setDefaultRenderParams(params);
    }
    SettingsStore *settings = SettingsStore::instance();
    settings->setValue(colorKey, params.color);
    settings->setValue(widthKey, params.lineWidth);
    settings->setValue(sizeKey, params.textSize);
    settings->setValue(footnoteKey, params.footnoteLine);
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
    const QString textKey = QStringLiteral("Volume/Marker_text");
    const QString radiusKey = QStringLiteral("Volume/Marker_radius");
    const QString colorKey = QStringLiteral("Volume/Marker_color");
    const QString widthKey = QStringLiteral("Volume/Marker_line_width");
    PointPropertiesDialog dialog(0xF, this);
    dialog.setText(SettingsStore::instance()->value(textKey).toString());
    dialog.setRadius(storedFloat(radiusKey));
    dialog.setColor(storedColor(colorKey));
    dialog.setLineWidth(storedFloat(widthKey));
    if (DialogRunner::exec(&dialog) != QDialog::Accepted)
        return;
    SettingsStore *settings = SettingsStore::instance();
    settings->setValue(textKey, dialog.text());
    bool ok = false;
    const float radius = dialog.radius(&ok);
    if (ok)
        settings->setValue(radiusKey, radius);
    settings->setValue(colorKey, dialog.color());
    settings->setValue(widthKey, dialog.lineWidth());
}
