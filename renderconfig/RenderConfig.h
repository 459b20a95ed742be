#pragma once

#include "ChartPoint.h"
#include "RenderConfigChart.h"
#include "TransferFunction.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QVector>

class Rescale;
class WindowLevel;

// A named colour lookup table and volume transfer function: charts of points
// over density, lights and shininess, in a current (edited) and a default
// (reset target) version. A plain value.
class RenderConfig
{
    Q_DECLARE_TR_FUNCTIONS(RenderConfig)

public:
    enum Origin { BuiltInOrigin = 0, DefaultOrigin = 1, CustomOrigin = 2 };
    enum Mode { UnknownMode = 0, DefaultMode = 1, FluoroscopyMode = 2, MprMode = 3, MipMode = 4 };
    // Absolute: chart densities are real-world values. Window: they are
    // percentages of the current window.
    enum Type { AbsoluteType = 0, WindowType = 1 };

    RenderConfig();

    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    int origin() const { return m_origin; }
    void setOrigin(int origin) { m_origin = origin; }
    int mode() const { return m_mode; }
    void setMode(int mode) { m_mode = mode; }
    int type() const { return m_type; }
    void setType(int type) { m_type = type; }
    const QStringList &tags() const { return m_tags; }
    void setTags(const QStringList &tags) { m_tags = tags; }
    bool hasTag(const QString &text) const;
    // Key-sequence text offered as the default key of the configuration's command.
    const QString &defaultHotkey() const { return m_defaultHotkey; }
    void setDefaultHotkey(const QString &hotkey) { m_defaultHotkey = hotkey; }
    // Set only on a configuration built and never loaded.
    bool marked() const { return m_marked; }
    void setMarked(bool marked) { m_marked = marked; }

    FixedDecimal shininess() const { return m_current.shininess; }
    void setShininess(const FixedDecimal &shininess) { m_current.shininess = shininess; }
    void setDefaultShininess(const FixedDecimal &shininess) { m_default.shininess = shininess; }

    TransferFunction &currentTransferFunction() { return m_current; }
    const TransferFunction &currentTransferFunction() const { return m_current; }
    TransferFunction &defaultTransferFunction() { return m_default; }
    const TransferFunction &defaultTransferFunction() const { return m_default; }

    // Charts of the current transfer function.
    QStringList chartNames() const;
    bool hasChart(const QString &name) const;
    bool addChart(const RenderConfigChart &chart);
    void removeChart(const QString &name);
    bool renameChart(const QString &oldName, const QString &newName);
    // Creates an empty, enabled chart when none has the name.
    QVector<ChartPoint> &chartPoints(const QString &name);
    QVector<ChartPoint> chartPointsCopy(const QString &name) const;
    bool isChartEnabled(const QString &name) const;
    void setChartEnabled(const QString &name, bool enabled);

    QStringList defaultChartNames() const;
    QVector<ChartPoint> defaultChartPoints(const QString &name) const;

    void resetToDefault();
    // A custom configuration named "Copy of <name>" whose default is this
    // configuration's current transfer function.
    RenderConfig copy() const;
    // For an absolute configuration and a valid window: a copy whose densities
    // are positions in the window in percent. Otherwise an unchanged copy.
    RenderConfig forWindowLevel(const WindowLevel &windowLevel) const;

    // The enabled charts merged into one curve, ascending density.
    QVector<ChartPoint> combinedPoints() const;
    // A density's position on the stored-value axis.
    double mapDensity(const FixedDecimal &density, const Rescale &rescale,
                      const WindowLevel &windowLevel) const;

    // Tables over the stored values from..to (both included), allocated with
    // malloc for the caller to free; null when to < from or the range is too
    // large. Colour: b, g, r, opacity*255 bytes per entry. Colour and opacity:
    // r/255, g/255, b/255, opacity floats. Lighting: ambient, diffuse, specular
    // floats. Opacity: one float.
    unsigned char *createArgb32Table(int from, int to, const Rescale &rescale,
                                     const WindowLevel &windowLevel) const;
    float *createRgbaFloatTable(int from, int to, const Rescale &rescale,
                                const WindowLevel &windowLevel) const;
    float *createLightingTable(int from, int to, const Rescale &rescale,
                               const WindowLevel &windowLevel) const;
    float *createOpacityTable(int from, int to, const Rescale &rescale,
                              const WindowLevel &windowLevel) const;

private:
    bool m_marked = true;
    QString m_name;
    int m_origin = CustomOrigin;
    int m_mode = UnknownMode;
    int m_type = AbsoluteType;
    QStringList m_tags;
    QString m_defaultHotkey;
    TransferFunction m_current;
    TransferFunction m_default;
};
