/*
 * Keeps the vertical scaling of a chart and, for a DICOM channel, cuts a time range out of the
 * stored samples. m_scale is the sensitivity times the gain in mm/mV, so dividing it by the
 * sensitivity gives back the gain that the step methods look up in the list. samples converts
 * ticks to indexes through ticksPerSample, and computeLevel averages the block it returns.
 * DicomEcgModel::setSensitivity also resets the gain, so a gain chosen by the user has to be
 * applied after it.
 */
#include "EcgModel.h"

#include "DicomWaveform.h"
#include "EcgSamples.h"
#include "EcgSource.h"

#include <cmath>

namespace {

const QVector<float> &ecgScales()
{
    static const QVector<float> scales = {0.1f, 0.2f, 0.5f, 1.0f, 2.0f, 5.0f,
                                          10.0f, 20.0f, 50.0f, 100.0f, 200.0f, 500.0f};
    return scales;
}

} // namespace

EcgModel::EcgModel(const EcgSource &source, QObject *parent) : QObject(parent), m_source(source.clone())
{
}

EcgModel::~EcgModel()
{
    delete m_source;
}

void EcgModel::setSensitivity(double sensitivity, const QString &units)
{
    storeSensitivity(sensitivity, units);
}

void EcgModel::storeSensitivity(double sensitivity, const QString &units)
{
    m_sensitivity = sensitivity;
    m_units = units;
}

void EcgModel::setMmPerMv(double mmPerMv)
{
    // With a sensitivity of 0.005 mV per unit, 10 mm/mV is stored as 0.05 mm per unit.
    m_scale = m_sensitivity * mmPerMv;
    emit dataChanged();
}

void EcgModel::increaseScale()
{
    const QVector<float> &list = ecgScales();
    const float v = float(m_scale / m_sensitivity);
    // Finds the pair of entries around the gain and takes the upper one: 7 becomes 10, and 10
    // becomes 20. At 500, the last entry, nothing changes.
    for (int i = 0; i + 1 < list.size(); ++i) {
        if (list[i] <= v && v < list[i + 1]) {
            m_scale = double(list[i + 1]) * m_sensitivity;
            return;
        }
    }
}

void EcgModel::decreaseScale()
{
    const QVector<float> &list = ecgScales();
    const float v = float(m_scale / m_sensitivity);
    // The mirror image, with the upper end included: 7 and 10 both become 5. Gains of 0.2 and
    // below match no pair and end at 0.1.
    for (int i = list.size() - 2; i >= 1; --i) {
        if (list[i] < v && v <= list[i + 1]) {
            m_scale = double(list[i]) * m_sensitivity;
            return;
        }
    }
    m_scale = double(list[0]) * m_sensitivity;
}

QVector<float> EcgModel::scaleList()
{
    return ecgScales();
}

int EcgModel::nearestScaleIndex(float mmPerMv)
{
    const QVector<float> &list = ecgScales();
    const int n = list.size();
    if (n == 0)
        return -1;
    if (mmPerMv <= list[0])
        return 0;
    for (int i = 1; i <= n - 2; ++i) {
        // An entry owns the span between the midpoints to its neighbours: 10 covers 7.5 to 15, so
        // 12 gives index 6.
        const float low = (list[i - 1] + list[i]) / 2;
        const float high = (list[i] + list[i + 1]) / 2;
        if (mmPerMv > low && mmPerMv < high)
            return i;
    }
    return n - 1;
}

void EcgModel::onHeightChanged(int level)
{
    m_level = level;
    emit dataChanged();
}

DicomEcgModel::DicomEcgModel(const EcgSource &source, QObject *parent) : EcgModel(source, parent)
{
    setColor(Qt::green);
    setScale(0.05);
}

double DicomEcgModel::ticksPerSample() const
{
    // At 1000 ticks per second and 500 Hz a sample lasts 2 ticks. A frequency of 0 yields a
    // non-finite quotient, which the test below turns into 0.
    const double ticks = double(m_ticksPerSecond) / m_samplingFrequency;
    // A period under one tick, or none at all, gives no time axis.
    if (!(m_samplingFrequency > 0.0) || !std::isfinite(m_samplingFrequency) || !std::isfinite(ticks)
        || ticks < 1.0)
        return 0.0;
    return ticks;
}

BaseEcgSamples *DicomEcgModel::samples(quint64 from, quint64 to) const
{
    if (!m_samples)
        return nullptr;
    const double tick = ticksPerSample();
    if (tick <= 0.0)
        return nullptr;
    // The block's own size bounds every index, whatever the header declares.
    const double size = double(m_samples->size());
    // Clamped while still double, since a far timestamp could overflow int. The end is exclusive:
    // with 2 ticks per sample, 3 to 9 gives the indexes 2 and 3.
    const double first = std::min(std::ceil(double(from) / tick), size);
    const double last = std::min(std::floor(double(to) / tick), size);
    const int firstIndex = int(first);
    const int lastIndex = int(last);

    auto *block = new DicomEcgSamples;
    if (firstIndex < lastIndex) {
        QVector<double> values(lastIndex - firstIndex);
        for (int i = firstIndex; i < lastIndex; ++i)
            values[i - firstIndex] = m_samples->value(i);
        block->setValues(values);
    }
    block->setStartTimestamp(quint64(first * tick));
    block->setSamplePeriod(quint64(tick));
    return block;
}

void DicomEcgModel::computeLevel(quint64 from, quint64 to)
{
    BaseEcgSamples *block = samples(from, to);
    if (!block)
        return;
    float sum = 0.0f;
    quint64 count = 0;
    // next must bring count to 0 at the end of the data, or this loop would not finish. An empty
    // range skips it and sets the level to 0.
    while (block->count() != 0) {
        const int n = block->count();
        for (int i = 0; i < n; ++i)
            sum += block->value(i);
        count += quint64(n);
        block->next();
    }
    delete block;
    if (count != 0)
        sum /= float(count);
    setMeanLevel(sum);
}

void DicomEcgModel::setSensitivity(double sensitivity, const QString &units)
{
    double value = sensitivity;
    QString text = units;
    // Accepts both spellings of microvolt, with the letter u and with the micro sign; 5 uV becomes
    // 0.005 mV. Units not listed here keep their value and text.
    if (units == QLatin1String("uV") || units == QString(QChar(0x00B5)) + QLatin1Char('V')) {
        value /= 1000.0;
        text = tr("mV");
    } else if (units == QLatin1String("V")) {
        value *= 1000.0;
        text = tr("mV");
    } else if (units == QLatin1String("mV")) {
        text = tr("mV");
    }
    // Without a calibration the stored values are drawn as they are; a scale
    // of 0 would look like a dead lead and every label would read "nan".
    if (value == 0.0 || !std::isfinite(value)) {
        value = 1.0;
        text.clear();
    }
    storeSensitivity(value, text);
    // The gain starts again at the list entry for 10 mm/mV.
    setScale(value * double(ecgScales()[nearestScaleIndex(10.0f)]));
}
