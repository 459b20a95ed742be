/*
 * Edits the charts of a render configuration and derives new configurations from it. Chart edits
 * touch only m_current, while m_default is the state that resetToDefault puts back. Charts are
 * stored under their name, so the key and the chart's own name field must change together. copy
 * and forWindowLevel work on a value copy and leave this object unchanged.
 */
#include "RenderConfig.h"

#include "Logger.h"
#include "WindowLevel.h"

RenderConfig::RenderConfig() = default;

bool RenderConfig::hasTag(const QString &text) const
{
    // Whole tags are compared: "ct" matches "CT" but not "CT bone".
    return m_tags.contains(text, Qt::CaseInsensitive);
}

QStringList RenderConfig::chartNames() const
{
    return m_current.charts.keys();
}

bool RenderConfig::hasChart(const QString &name) const
{
    return m_current.charts.contains(name);
}

bool RenderConfig::addChart(const RenderConfigChart &chart)
{
    if (m_current.charts.contains(chart.name)) {
        Logger::warn() << QStringLiteral("Chart with the name %1 already exists").arg(chart.name);
        return false;
    }
    m_current.charts.insert(chart.name, chart);
    return true;
}

void RenderConfig::removeChart(const QString &name)
{
    m_current.charts.remove(name);
}

bool RenderConfig::renameChart(const QString &oldName, const QString &newName)
{
    // Renaming a chart to its current name also fails, because that name is already in use.
    if (newName.isEmpty() || !m_current.charts.contains(oldName) || m_current.charts.contains(newName))
        return false;
    RenderConfigChart chart = m_current.charts.take(oldName);
    chart.name = newName;
    m_current.charts.insert(newName, chart);
    return true;
}

QVector<ChartPoint> &RenderConfig::chartPoints(const QString &name)
{
    // Asking for an unknown name here inserts a chart; chartPointsCopy changes nothing in that
    // case.
    auto it = m_current.charts.find(name);
    if (it == m_current.charts.end()) {
        RenderConfigChart chart;
        chart.name = name;
        it = m_current.charts.insert(name, chart);
    }
    return it->points;
}

QVector<ChartPoint> RenderConfig::chartPointsCopy(const QString &name) const
{
    return m_current.charts.value(name).points;
}

bool RenderConfig::isChartEnabled(const QString &name) const
{
    const auto it = m_current.charts.constFind(name);
    // An unknown name counts as disabled.
    return it != m_current.charts.constEnd() && it->enabled;
}

void RenderConfig::setChartEnabled(const QString &name, bool enabled)
{
    const auto it = m_current.charts.find(name);
    if (it != m_current.charts.end())
        it->enabled = enabled;
}

QStringList RenderConfig::defaultChartNames() const
{
    return m_default.charts.keys();
}

QVector<ChartPoint> RenderConfig::defaultChartPoints(const QString &name) const
{
    return m_default.charts.value(name).points;
}

void RenderConfig::resetToDefault()
{
    m_current = m_default;
}

RenderConfig RenderConfig::copy() const
{
    RenderConfig result(*this);
    result.m_origin = CustomOrigin;
    result.m_name = tr("Copy of %1").arg(m_name);
    // The edited state becomes the reset target, so resetToDefault on the copy returns to the
    // moment of copying, not to this configuration's default.
    result.m_default = m_current;
    result.m_defaultHotkey.clear();
    return result;
}

RenderConfig RenderConfig::forWindowLevel(const WindowLevel &windowLevel) const
{
    RenderConfig result(*this);
    if (m_type != WindowType && windowLevel.isValid()) {
        // Both versions are remapped, so a later resetToDefault on the result stays on the
        // window's percentage scale.
        result.m_current.remapToWindow(windowLevel);
        result.m_default.remapToWindow(windowLevel);
    }
    return result;
}
