#include "SeriesLinkageSettings.h"

#include "SettingsStore.h"

namespace {

QVariant stored(const char *name)
{
    return SettingsStore::instance()->value(QStringLiteral("Form/BaseImageForm/Series_linkage_")
                                            + QLatin1String(name));
}

// A colour kept as a colour, or a text or number that names one; anything
// else is an invalid colour, which the painter skips.
QColor storedColor(const char *name)
{
    return stored(name).value<QColor>();
}

} // namespace

SeriesLinkageSettings SeriesLinkageSettings::fromSettings()
{
    SeriesLinkageSettings settings;
    settings.allLinesVisible = stored("all_lines_visible").toBool();
    settings.onSelectedView = stored("on_selected_view").toBool();
    settings.fromSelectedView = stored("from_selected_view").toBool();
    settings.currentLineColor = storedColor("current_line_color");
    settings.currentLineWidth = stored("current_line_width").toDouble();
    settings.boundLineColor = storedColor("bound_line_color");
    settings.boundLineWidth = stored("bound_line_width").toDouble();
    settings.baseLineColor = storedColor("base_line_color");
    settings.baseLineWidth = stored("base_line_width").toDouble();
    return settings;
}
