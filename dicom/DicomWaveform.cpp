/*
 * Keeps waveform traces in a chain of owners: a waveform deletes its channels, and a channel
 * deletes its sample block. Samples arrive in bulk through setValues, which also caches their
 * minimum and maximum, or singly after resize. setValue leaves that cached range alone, so
 * updateRange has to follow the last such write.
 */
#include "DicomWaveform.h"

#include <QBrush>

#include <cmath>
#include <limits>

DicomWaveformSamples::DicomWaveformSamples()
    : m_pen(QBrush(Qt::black), 0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin)
{
}

void DicomWaveformSamples::resize(int size)
{
    m_values.fill(0.0, qMax(size, 0));
}

void DicomWaveformSamples::setValue(int index, double value)
{
    if (index >= 0 && index < m_values.size())
        m_values[index] = value;
}

double DicomWaveformSamples::value(int index) const
{
    return index >= 0 && index < m_values.size() ? m_values.at(index) : 0.0;
}

double DicomWaveformSamples::valueAt(double position) const
{
    const int last = m_values.size() - 1;
    // The negated test also sends NaN to 0; on an empty block last is -1, which any position from
    // 0 up exceeds.
    if (!(position >= 0.0) || position > double(last))
        return 0.0;
    const int i = int(position);
    if (i >= last)
        return m_values.at(last);
    // Between 10 and 20, position 0.25 gives 10 + 0.25 * 10 = 12.5.
    return m_values.at(i) + (position - i) * (m_values.at(i + 1) - m_values.at(i));
}

void DicomWaveformSamples::updateRange()
{
    if (m_values.isEmpty())
        return;
    m_minimum = m_maximum = m_values.first();
    for (double v : qAsConst(m_values)) {
        if (v < m_minimum)
            m_minimum = v;
        if (v > m_maximum)
            m_maximum = v;
    }
}

void DicomWaveformSamples::setValues(const QVector<double> &values)
{
    if (values.isEmpty())
        return;
    m_values = values;
    updateRange();
}

template <typename T>
void DicomWaveformSamples::assign(const T *values, int count)
{
    m_values.clear();
    if (!values || count <= 0)
        return;
    m_values.resize(count);
    m_minimum = m_maximum = double(values[0]);
    for (int i = 0; i < count; ++i) {
        const double v = double(values[i]);
        m_values[i] = v;
        if (v < m_minimum)
            m_minimum = v;
        if (v > m_maximum)
            m_maximum = v;
    }
}

void DicomWaveformSamples::setValues(const qint16 *values, int count)
{
    assign(values, count);
}

void DicomWaveformSamples::setValues(const double *values, int count)
{
    assign(values, count);
}

void DicomWaveformSamples::toPhase()
{
    const int n = m_values.size();
    if (n == 0)
        return;
    // Each result needs neighbours on both sides, so the loop reads a copy while it overwrites
    // m_values.
    const QVector<double> x = m_values;
    QVector<double> weights(n, 0.0);
    // The integral of 1/t from j to j + 1, shared by every k.
    for (int j = 1; j < n; ++j)
        weights[j] = std::log(double(j + 1) / double(j));

    QVector<double> d;
    for (int k = 0; k < n; ++k) {
        // The furthest reach with a neighbour on both sides; at either end it is 0, so h stays 0
        // and a positive value becomes pi/2.
        const int m = qMin(k, n - k - 1);
        double h = 0.0;
        if (m > 0) {
            d.resize(m);
            for (int j = 0; j < m; ++j)
                d[j] = x.at(k + 1 + j) - x.at(k - 1 - j);
            // The differences, taken as linear between whole distances, are divided by distance
            // and integrated exactly. From 0 to 1 they rise from 0, so the division cancels and
            // leaves d[0].
            double sum = d.at(0);
            for (int j = 1; j < m; ++j) {
                const double step = d.at(j) - d.at(j - 1);
                sum += (d.at(j - 1) - j * step) * weights.at(j) + step;
            }
            h = -sum / M_PI;
        }
        m_values[k] = std::atan2(x.at(k), h);
    }
    updateRange();
    m_phase = true;
}

DicomWaveformChannel::~DicomWaveformChannel()
{
    delete m_samples;
}

void DicomWaveformChannel::setSamples(DicomWaveformSamples *samples)
{
    // Without this, passing the current block again would delete it and keep a dangling pointer.
    if (samples == m_samples)
        return;
    delete m_samples;
    m_samples = samples;
}

void DicomWaveformChannel::setLabel(const QString &label)
{
    QString text = label;
    text.remove(QStringLiteral("Lead "), Qt::CaseInsensitive);
    m_label = text;
}

DicomWaveform::~DicomWaveform()
{
    qDeleteAll(m_channels);
    m_channels.clear();
}

void DicomWaveform::addChannel(DicomWaveformChannel *channel)
{
    if (channel)
        m_channels.append(channel);
}

DicomWaveformChannel *DicomWaveform::channel(int index) const
{
    return index >= 0 && index < m_channels.size() ? m_channels.at(index) : nullptr;
}
