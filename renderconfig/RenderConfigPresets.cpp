#include "RenderConfigPresets.h"
#include "RenderConfigPrecision.h"

#include <QCoreApplication>

#include <cmath>

namespace {

constexpr int kSpectrumSteps = 6;

struct Colour
{
    int r;
    int g;
    int b;
};

// Magenta, blue, azure, green, yellow, orange, red: one colour per seventh.
constexpr Colour kSpectrumColours[kSpectrumSteps + 1] = {
    {255, 0, 255}, {0, 0, 255}, {0, 127, 255}, {0, 255, 0},
    {255, 255, 0}, {255, 127, 0}, {255, 0, 0},
};

QString translated(const char *text)
{
    return QCoreApplication::translate("RenderConfig", text);
}

// Every preset point is lit by ambient light only.
ChartPoint presetPoint(double density, double opacity, const Colour &colour)
{
    ChartPoint point;
    point.density = FixedDecimal(density, kPrecision);
    point.opacity = FixedDecimal(opacity, kPrecision);
    point.r = FixedDecimal(colour.r, kPrecision);
    point.g = FixedDecimal(colour.g, kPrecision);
    point.b = FixedDecimal(colour.b, kPrecision);
    point.ambient = FixedDecimal(1, kPrecision);
    point.diffuse = FixedDecimal(0, kPrecision);
    point.specular = FixedDecimal(0, kPrecision);
    return point;
}

RenderConfig presetConfig(const char *name, const QVector<ChartPoint> &points)
{
    RenderConfig config;
    config.setMarked(false);
    config.setName(translated(name));
    config.setOrigin(RenderConfig::BuiltInOrigin);
    config.setType(RenderConfig::WindowType);
    config.setMode(RenderConfig::UnknownMode);
    RenderConfigChart chart;
    chart.name = translated("Main");
    chart.points = points;
    config.addChart(chart);
    return config;
}

double spectrumDensity(int step)
{
    return double(step) / kSpectrumSteps * 100.0;
}

template <typename Opacity>
QVector<ChartPoint> spectrumPoints(Opacity opacityOfStep)
{
    QVector<ChartPoint> points;
    for (int i = 0; i <= kSpectrumSteps; ++i)
        points.append(presetPoint(spectrumDensity(i), opacityOfStep(i), kSpectrumColours[i]));
    return points;
}

} // namespace

RenderConfig createGreyLevelConfig(bool inverse)
{
    const Colour white{255, 255, 255};
    const QVector<ChartPoint> points{presetPoint(0.0, inverse ? 1.0 : 0.0, white),
                                     presetPoint(100.0, inverse ? 0.0 : 1.0, white)};
    return presetConfig(inverse ? QT_TRANSLATE_NOOP("RenderConfig", "[WL]Grey level (inverse)")
                                : QT_TRANSLATE_NOOP("RenderConfig", "[WL]Grey level"),
                        points);
}

RenderConfig createGreySigmoidConfig()
{
    const Colour white{255, 255, 255};
    QVector<ChartPoint> points;
    for (int i = 0; i <= 100; ++i) {
        const double x = i * 12.0 / 100.0 - 6.0;
        points.append(presetPoint(i, 1.0 / (std::exp(-x) + 1.0), white));
    }
    return presetConfig(QT_TRANSLATE_NOOP("RenderConfig", "[WL]Grey sigmoid"), points);
}

RenderConfig createSpectrumConfig()
{
    return presetConfig(QT_TRANSLATE_NOOP("RenderConfig", "[WL]Spectrum"),
                        spectrumPoints([](int i) { return double(i) / kSpectrumSteps; }));
}

RenderConfig createSpectrumCubicConfig()
{
    return presetConfig(QT_TRANSLATE_NOOP("RenderConfig", "[WL]Spectrum(cubic)"),
                        spectrumPoints([](int i) {
                            const double x = double(i) / kSpectrumSteps;
                            return x * x * x;
                        }));
}

RenderConfig createSpectrum2DConfig()
{
    return presetConfig(QT_TRANSLATE_NOOP("RenderConfig", "[WL]Spectrum 2D"),
                        spectrumPoints([](int i) { return i == 0 ? 0.0 : 1.0; }));
}

RenderConfigGroup createWindowLevelGroup()
{
    RenderConfigGroup group(translated("WL"), QStringList());
    group.setOrigin(RenderConfig::BuiltInOrigin);
    group.setType(RenderConfig::WindowType);
    return group;
}
