/*
 * Keeps an ordered list of charts, which it owns, together with the state they share: a time
 * position in ticks, a rule for placing the visible window around it, the tape speed and the
 * selected index. Slots and setters change that state and signals report it: dataChanged for
 * altered content or selection, dataReset when the list may have changed. The DICOM subclass fills
 * the list: setSources drops charts no longer asked for and hands new sources to addCharts, and
 * addChart builds each missing chart from the waveform.
 */
#include "MultiEcgModel.h"

#include "DicomWaveform.h"
#include "EcgModel.h"
#include "EcgSource.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Window ends far outside the signed range stay at its ends instead of
// being undefined.
qint64 toSignedTicks(double value)
{
    // NaN fails both range tests below and would reach the cast, so it is caught first.
    if (std::isnan(value))
        return 0;
    // The bound is 2^63, since a double cannot hold 2^63 - 1; with > instead of >= that value
    // itself would overflow the cast.
    if (value >= 9.2233720368547748e18)
        return std::numeric_limits<qint64>::max();
    if (value <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return qint64(value);
}

} // namespace

MultiEcgModel::MultiEcgModel(QObject *parent) : QObject(parent) {}

MultiEcgModel::~MultiEcgModel()
{
    qDeleteAll(m_charts);
}

EcgModel *MultiEcgModel::chart(int index) const
{
    return index >= 0 && index < m_charts.size() ? m_charts[index] : nullptr;
}

EcgModel *MultiEcgModel::currentChart() const
{
    return chart(m_currentChart);
}

void MultiEcgModel::setTapeSpeed(float mmPerSecond)
{
    m_tapeSpeed = mmPerSecond;
    emit ecgTapeSpeedChanged(mmPerSecond);
}

// Gives the share of the window that lies before the timestamp. For timestamp 1000 and length 400,
// mode 1 shows 800 to 1200, mode 2 shows 600 to 1000 and any other mode 1000 to 1400.
double MultiEcgModel::positionFactor(int mode)
{
    switch (mode) {
    case 1:
        return 0.5;
    case 2:
        return 1.0;
    default:
        return 0.0;
    }
}

qint64 MultiEcgModel::windowStart(quint64 length) const
{
    // Doubles let the start fall below zero, where unsigned subtraction would wrap: timestamp 100
    // and length 400 in mode 2 give -300.
    return toSignedTicks(double(m_timestamp) - positionFactor(m_timePositionMode) * double(length));
}

qint64 MultiEcgModel::windowEnd(quint64 length) const
{
    return toSignedTicks(double(m_timestamp) + (1.0 - positionFactor(m_timePositionMode)) * double(length));
}

QList<EcgSource *> MultiEcgModel::sources() const
{
    QList<EcgSource *> list;
    for (EcgModel *chart : m_charts)
        list.append(chart->source());
    return list;
}

EcgModel *MultiEcgModel::findChart(const EcgSource &source) const
{
    for (EcgModel *chart : m_charts) {
        if (chart->source()->equals(source))
            return chart;
    }
    return nullptr;
}

void MultiEcgModel::appendChart(EcgModel *chart)
{
    m_charts.append(chart);
    connect(chart, &EcgModel::dataChanged, this, &MultiEcgModel::onDataChanged);
}

void MultiEcgModel::removeChartAt(int index)
{
    delete m_charts.takeAt(index);
    // No index may go on naming a chart that moved into its place.
    m_currentChart = -1;
    emit dataReset();
}

void MultiEcgModel::clear()
{
    qDeleteAll(m_charts);
    m_charts.clear();
    m_currentChart = -1;
    emit dataReset();
}

void MultiEcgModel::distributeLevels(int height)
{
    const int n = m_charts.size();
    // Spaces the charts evenly with a gap at both ends, in whole units: two charts in a height of
    // 100 get 33 and 66.
    for (int i = 0; i < n; ++i)
        m_charts[i]->setLevel(double(((i + 1) * height) / (n + 1)));
}

void MultiEcgModel::sortCharts()
{
    if (m_charts.size() < 2)
        return;
    bool ordered = true;
    for (int i = 1; i < m_charts.size() && ordered; ++i)
        ordered = m_charts[i]->level() >= m_charts[i - 1]->level();
    if (ordered)
        return;
    // The selection is an index, so the chart is remembered by pointer and looked up again once
    // sorted.
    EcgModel *current = currentChart();
    std::sort(m_charts.begin(), m_charts.end(),
              [](const EcgModel *a, const EcgModel *b) { return a->level() < b->level(); });
    if (current)
        m_currentChart = m_charts.indexOf(current);
}

void MultiEcgModel::stepCurrentChartScale(double delta)
{
    EcgModel *chart = currentChart();
    if (!chart)
        return;
    if (delta > 0)
        chart->increaseScale();
    else
        chart->decreaseScale();
    emit dataChanged();
}

QString MultiEcgModel::formatTime(qint64 time, int mode, bool withUnit) const
{
    // 61234567890 ticks at 1000000000 per second become 61234 ms, shown in mode 0 as 1:01.234. The
    // sign is taken after truncation, so a time less than one millisecond below zero gets no
    // minus.
    const qint64 ms = toSignedTicks(std::trunc(double(time) / (double(m_ticksPerSecond) / 1000.0)));
    const QString sign = ms < 0 ? QStringLiteral("-") : QString();
    const QString unit = withUnit ? tr("s") : QString();
    if (mode == 0) {
        // For negative times the parts come out negative or zero, so each is printed as its
        // absolute value behind the single sign; -500 ms would otherwise lose its minus in the
        // zero minutes.
        const qint64 minutes = ms / 60000;
        const qint64 seconds = (ms - minutes * 60000) / 1000;
        const qint64 millis = ms - (ms / 1000) * 1000;
        return QStringLiteral("%1%2:%3.%4 %5")
            .arg(sign)
            .arg(qAbs(minutes))
            .arg(qAbs(seconds), 2, 10, QLatin1Char('0'))
            .arg(qAbs(millis), 3, 10, QLatin1Char('0'))
            .arg(unit);
    }
    if (mode == 1) {
        const qint64 seconds = ms / 1000;
        const qint64 millis = ms - seconds * 1000;
        return QStringLiteral("%1%2.%3 %4")
            .arg(sign)
            .arg(qAbs(seconds))
            .arg(qAbs(millis), 3, 10, QLatin1Char('0'))
            .arg(unit);
    }
    return QString();
}

void MultiEcgModel::setCurrentTimestamp(qint64 timestamp)
{
    const quint64 value = quint64(timestamp);
    if (value == m_timestamp)
        return;
    m_timestamp = value;
    emit timestampChanged(m_timestamp);
}

void MultiEcgModel::onCurrentChartChanged(EcgModel *chart)
{
    // A null chart or one not in the list gives -1, which clears the selection.
    const int index = chart ? m_charts.indexOf(chart) : -1;
    if (index == m_currentChart)
        return;
    m_currentChart = index;
    emit dataChanged();
}

void MultiEcgModel::removeChart(const EcgSource &source)
{
    bool removed = false;
    for (int i = 0; i < m_charts.size();) {
        if (m_charts[i]->source()->equals(source)) {
            // The next chart moves into slot i, so i stays put after a removal.
            delete m_charts.takeAt(i);
            removed = true;
        } else {
            ++i;
        }
    }
    if (removed)
        m_currentChart = -1;
    emit dataReset();
}

void MultiEcgModel::onAddSamples(quint64 timestamp)
{
    if (!m_followSamples)
        return;
    m_timestamp = timestamp;
    emit timestampChanged(timestamp);
}

void MultiEcgModel::onDataChanged()
{
    emit dataChanged();
}

DicomMultiEcgModel::DicomMultiEcgModel(QObject *parent) : MultiEcgModel(parent)
{
    setTicksPerSecond(1000000000ULL);
}

// Charts A and B with requested sources B and C: A is deleted, B is kept and struck from the
// by-value list, and C goes on to addCharts. Charts whose source is not a DicomEcgSource are left
// as they are.
void DicomMultiEcgModel::setSources(QList<EcgSource *> sources)
{
    for (int i = 0; i < chartCount();) {
        const EcgSource *own = chart(i)->source();
        if (!dynamic_cast<const DicomEcgSource *>(own)) {
            ++i;
            continue;
        }
        const int before = sources.size();
        sources.erase(std::remove_if(sources.begin(), sources.end(),
                                     [own](const EcgSource *entry) { return entry->equals(*own); }),
                      sources.end());
        if (sources.size() == before)
            removeChartAt(i);
        else
            ++i;
    }
    addCharts(sources);
}

void DicomMultiEcgModel::addCharts(const QList<EcgSource *> &sources)
{
    for (const EcgSource *source : sources) {
        if (source && source->isValid())
            addChart(*source);
    }
    emit dataReset();
}

EcgModel *DicomMultiEcgModel::addChart(const EcgSource &source)
{
    // Returning the existing chart keeps its state and prevents duplicates within one list of
    // sources.
    if (EcgModel *existing = findChart(source))
        return existing;
    auto *chart = new DicomEcgModel(source);
    if (m_waveform) {
        chart->setSamplingFrequency(m_waveform->samplingFrequency());
        chart->setTicksPerSecond(ticksPerSecond());
        // Channels declared past the definitions do not exist: skipped.
        const int count = m_waveform->channelCount();
        for (int c = 0; c < count; ++c) {
            const DicomWaveformChannel *channel = m_waveform->channel(c);
            if (!channel || channel->label() != source.name())
                continue;
            chart->setSamples(channel->samples());
            chart->setSensitivity(channel->sensitivity(), channel->units());
        }
    }
    appendChart(chart);
    emit dataReset();
    return chart;
}
