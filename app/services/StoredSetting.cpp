#include "StoredSetting.h"

#include "SettingsStore.h"

#include <QVariant>

#include <cmath>

namespace StoredSetting {

QColor color(const QString &key)
{
    const QVariant stored = SettingsStore::instance()->value(key);
    QColor color;
    if (stored.type() == QVariant::Color)
        color = stored.value<QColor>();
    else if (stored.type() == QVariant::String)
        color = QColor(stored.toString());
    return color.isValid() ? color : SettingsStore::instance()->defaultValue(key).value<QColor>();
}

float number(const QString &key)
{
    bool ok = false;
    const float value = SettingsStore::instance()->value(key).toFloat(&ok);
    return ok && std::isfinite(value) ? value : SettingsStore::instance()->defaultValue(key).toFloat();
}

int integer(const QString &key)
{
    bool ok = false;
    const int value = SettingsStore::instance()->value(key).toInt(&ok);
    return ok ? value : SettingsStore::instance()->defaultValue(key).toInt();
}

bool flag(const QString &key)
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

} // namespace StoredSetting
