/*
 * Runs a dialog over the stored marker defaults: loads the four settings, lets the user edit them
 * and stores them when accepted.
 */
#include "MarkerDefaults.h"

#include "DialogRunner.h"
#include "PointPropertiesDialog.h"
#include "SettingsStore.h"
#include "StoredSetting.h"

namespace {

// The same keys are read by MarkerTool::createMarker, so both places have to change together.
const QString kTextKey = QStringLiteral("Volume/Marker_text");
const QString kRadiusKey = QStringLiteral("Volume/Marker_radius");
const QString kColorKey = QStringLiteral("Volume/Marker_color");
const QString kWidthKey = QStringLiteral("Volume/Marker_line_width");

} // namespace

void editDefaultMarkerProperties(QWidget *parent)
{
    SettingsStore *settings = SettingsStore::instance();
    PointPropertiesDialog dialog(0xF, parent);
    dialog.setText(settings->value(kTextKey).toString());
    dialog.setRadius(StoredSetting::number(kRadiusKey));
    dialog.setColor(StoredSetting::color(kColorKey));
    dialog.setLineWidth(StoredSetting::number(kWidthKey));
    // Nothing has been written yet, so leaving here keeps all four stored values as they were.
    if (DialogRunner::exec(&dialog) != QDialog::Accepted)
        return;
    settings->setValue(kTextKey, dialog.text());
    bool ok = false;
    const float radius = dialog.radius(&ok);
    if (ok)
        settings->setValue(kRadiusKey, radius);
    settings->setValue(kColorKey, dialog.color());
    settings->setValue(kWidthKey, dialog.lineWidth());
}
