#include "MarkerDefaults.h"

#include "DialogRunner.h"
#include "PointPropertiesDialog.h"
#include "SettingsStore.h"

#include <QColor>
#include <QVariant>

#include <cmath>

namespace {

const QString kTextKey = QStringLiteral("Volume/Marker_text");
const QString kRadiusKey = QStringLiteral("Volume/Marker_radius");
const QString kColorKey = QStringLiteral("Volume/Marker_color");
const QString kWidthKey = QStringLiteral("Volume/Marker_line_width");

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

} // namespace

void editDefaultMarkerProperties(QWidget *parent)
{
    SettingsStore *settings = SettingsStore::instance();
    PointPropertiesDialog dialog(0xF, parent);
    dialog.setText(settings->value(kTextKey).toString());
    dialog.setRadius(storedFloat(kRadiusKey));
    dialog.setColor(storedColor(kColorKey));
    dialog.setLineWidth(storedFloat(kWidthKey));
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
