/*
 * Checks the ECG chart model by itself and then the model that holds several charts over one
 * waveform record. A chart turns a time range into a block of samples through its sampling
 * frequency and ticks per second, and turns stored values into millimetres through sensitivity and
 * scale. The multi-chart model matches sources to channels by label, and looks after chart order,
 * levels, selection and the visible time window. Charts point at the sample blocks of the record,
 * so samples and records are declared before the models that use them and are destroyed after
 * them.
 */
#include "DicomWaveform.h"
#include "EcgModel.h"
#include "EcgSamples.h"
#include "EcgSource.h"
#include "MultiEcgModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// A record of the given traces, each a channel of its own label.
struct FakeWaveform
{
    DicomWaveform waveform;

    FakeWaveform(const QStringList &labels, int samples, double hertz, double sensitivity = 5.0,
                 const QString &units = QStringLiteral("uV"))
    {
        // The declared count is stored apart from the channels added below, so the two can
        // disagree; SourcesAndCharts relies on that.
        waveform.setChannelCount(quint16(labels.size()));
        waveform.setSamplingFrequency(hertz);
        for (int c = 0; c < labels.size(); ++c) {
            auto *channel = new DicomWaveformChannel;
            channel->setLabel(labels[c]);
            channel->setSensitivity(sensitivity);
            channel->setUnits(units);
            auto *block = new DicomWaveformSamples;
            // Values are offset by channel to tell traces apart: sample 5 of channel 2 is 2005.
            QVector<double> values(samples);
            for (int i = 0; i < samples; ++i)
                values[i] = i + 1000 * c;
            block->setValues(values);
            channel->setSamples(block);
            waveform.addChannel(channel);
        }
    }
};

// Uses the block up. The count must be read again after every next(), since a block may come in
// several pieces and a count of 0 marks the end.
std::vector<double> readAll(BaseEcgSamples *block)
{
    std::vector<double> values;
    while (block->count() != 0) {
        for (int i = 0; i < block->count(); ++i)
            values.push_back(block->value(i));
        block->next();
    }
    return values;
}

// The samples stay with the caller and may be null. With 1000000000 ticks per second a timestamp
// is in nanoseconds, so 500 Hz gives 1000000000 / 500 = 2000000 ticks per sample.
std::unique_ptr<DicomEcgModel> chartOver(const DicomWaveformSamples *samples, double hertz)
{
    auto chart = std::make_unique<DicomEcgModel>(DicomEcgSource(QStringLiteral("II")));
    chart->setSamples(samples);
    chart->setSamplingFrequency(hertz);
    chart->setTicksPerSecond(1000000000ULL);
    return chart;
}

} // namespace

TEST(EcgChartModel, SamplesOfATimeRange)
{
    DicomWaveformSamples samples;
    QVector<double> values(1000);
    for (int i = 0; i < values.size(); ++i)
        values[i] = i;
    samples.setValues(values);
    auto chart = chartOver(&samples, 500.0);

    // An empty block starts at the end of the record, 1000 * 2000000 = 2000000000. The last row
    // lies at the top of quint64, where rounding up by adding the period first would wrap round to
    // an early sample.
    const struct { quint64 from, to; int first, count; quint64 start; } cases[] = {
        {0, 1000000000ULL, 0, 500, 0},                       // [from, to): sample 500 excluded
        {1000001, 1000000000ULL, 1, 499, 2000000},           // rounded up to sample 1
        {1000000000ULL, 5000000000ULL, 500, 500, 1000000000ULL}, // past the end: up to the last
        {4000000000ULL, 5000000000ULL, 0, 0, 2000000000ULL}, // starting past the end: empty
        {std::numeric_limits<quint64>::max() - 1, std::numeric_limits<quint64>::max(), 0, 0,
         2000000000ULL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from);
        // The caller owns the returned block, hence the unique_ptr.
        std::unique_ptr<BaseEcgSamples> block(chart->samples(c.from, c.to));
        ASSERT_TRUE(block);
        EXPECT_EQ(block->samplePeriod(), 2000000u);
        EXPECT_EQ(block->startTimestamp(), c.start);
        const std::vector<double> read = readAll(block.get());
        ASSERT_EQ(int(read.size()), c.count);
        // Calling front() on an empty vector is undefined, so the empty rows skip it.
        if (c.count) {
            EXPECT_EQ(read.front(), c.first);
        }
        EXPECT_EQ(block->count(), 0);   // next() emptied it: a second loop reads nothing
    }

    chart->computeLevel(0, 10000000ULL);   // samples 0..4
    EXPECT_FLOAT_EQ(chart->meanLevel(), 2.0f);
    // With a valid time axis an empty range sets the mean to 0, so the 2 from the call above must
    // not remain.
    chart->computeLevel(4000000000ULL, 5000000000ULL);
    EXPECT_FLOAT_EQ(chart->meanLevel(), 0.0f);
}

// No usable time axis: no block, and the mean level stays.
TEST(EcgChartModel, NoSamplesOrNoTimeAxis)
{
    DicomWaveformSamples samples;
    samples.setValues(QVector<double>{1, 2, 3});
    auto none = chartOver(nullptr, 500.0);
    EXPECT_EQ(none->samples(0, 1000), nullptr);

    // The last rate is finite and positive but still unusable: 1000000000 / 2e9 is half a tick per
    // sample, less than the smallest whole period.
    for (double hertz : {0.0, -5.0, std::nan(""), HUGE_VAL, 2e9}) {
        SCOPED_TRACE(hertz);
        auto chart = chartOver(&samples, hertz);
        EXPECT_EQ(chart->samples(0, 1000000000ULL), nullptr);
        chart->computeLevel(0, 1000000000ULL);
        EXPECT_EQ(chart->meanLevel(), 0.0f);
    }
}

TEST(EcgChartModel, SensitivityUnitsAndScaleSteps)
{
    // Built from the code point U+00B5, so the test does not depend on the encoding of the source
    // file.
    const QString micro = QString(QChar(0x00B5)) + QLatin1Char('V');
    // Microvolts and volts are converted to millivolts: 5 / 1000 = 0.005 and 0.001 * 1000 = 1.
    // Unit names match by case, so "mv" and "MV" pass through unchanged, just as "mmHg" does.
    const struct { double given; QString units; double sensitivity; QString shown; } cases[] = {
        {5, "uV", 0.005, "mV"},   {5, micro, 0.005, "mV"}, {0.001, "V", 1, "mV"},
        {2, "mV", 2, "mV"},       {2, "mv", 2, "mv"},      {2, "MV", 2, "MV"},
        {3, "mmHg", 3, "mmHg"},
        // uncalibrated: stored values, no unit
        {0, "uV", 1, ""},         {std::nan(""), "mV", 1, ""}, {HUGE_VAL, "V", 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(c.units));
        DicomEcgModel chart{DicomEcgSource(QStringLiteral("I"))};
        chart.setSensitivity(c.given, c.units);
        EXPECT_DOUBLE_EQ(chart.sensitivity(), c.sensitivity);
        EXPECT_EQ(chart.units(), c.shown);
        EXPECT_DOUBLE_EQ(chart.mmPerMv(), 10.0);
    }
    DicomEcgModel chart{DicomEcgSource(QStringLiteral("I"))};
    chart.setSensitivity(5, "uV");
    // Sensitivity times millimetres per millivolt: 0.005 * 10 = 0.05.
    EXPECT_DOUBLE_EQ(chart.scale(), 0.05);

    // The ends hold: 500 has no higher step and 0.1 no lower one. A value below the list, 0.05,
    // stays where it is instead of jumping onto it.
    const struct { double from; bool up; double to; } steps[] = {
        {10, true, 20}, {10, false, 5}, {500, true, 500}, {0.1, false, 0.1}, {0.2, false, 0.1}, {0.05, true, 0.05},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.from);
        // A new spy for each row starts the count at zero. The first row sets 10 over the default
        // 10 and still expects a signal, so setMmPerMv emits even without a change.
        QSignalSpy changed(&chart, &EcgModel::dataChanged);
        chart.setMmPerMv(s.from);
        s.up ? chart.increaseScale() : chart.decreaseScale();
        EXPECT_NEAR(chart.mmPerMv(), s.to, 1e-6);
        EXPECT_EQ(changed.size(), 1);   // from setMmPerMv only
    }
    EXPECT_EQ(EcgModel::scaleList().size(), 12);
    EXPECT_EQ(EcgModel::nearestScaleIndex(10.0f), 6);
    // Values beyond either end give the first or last index, so the result can be used as an index
    // without a further check.
    EXPECT_EQ(EcgModel::nearestScaleIndex(0.0f), 0);
    EXPECT_EQ(EcgModel::nearestScaleIndex(1e6f), 11);
}

TEST(EcgChartModel, SourcesCompareByLabel)
{
    const DicomEcgSource a(QStringLiteral("II"));
    const DicomEcgSource b(QStringLiteral("II"));
    const DicomEcgSource c(QStringLiteral("ii"));
    EXPECT_TRUE(a.equals(b));
    EXPECT_FALSE(a.equals(c));
    EXPECT_TRUE(a.isValid());
    EXPECT_FALSE(DicomEcgSource(QString()).isValid());
    // The clone belongs to the caller and must compare equal through the base class.
    std::unique_ptr<EcgSource> copy(a.clone());
    EXPECT_TRUE(copy->equals(a));
    EXPECT_EQ(copy->displayName(), QStringLiteral("II"));
}

TEST(MultiEcgModel, FormatTime)
{
    DicomMultiEcgModel model;
    // Mode 0 splits off minutes, so 65.432 s becomes 1:05.432, mode 1 shows plain seconds and mode
    // 2 gives no text. Fractions are cut, not rounded: 999999 ns shows as .000. Without the unit
    // the trailing space remains. The smallest qint64 has no positive counterpart, so the sign
    // cannot be split off by negating it in that type.
    const struct { qint64 time; int mode; bool unit; const char *text; } cases[] = {
        {65432000000LL, 0, true, "1:05.432 s"},
        {65432000000LL, 1, true, "65.432 s"},
        {-1500000000LL, 0, false, "-0:01.500 "},
        {999999, 0, false, "0:00.000 "},
        {1000000000LL, 2, true, ""},
        {std::numeric_limits<qint64>::min(), 1, false, "-9223372036.854 "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(model.formatTime(c.time, c.mode, c.unit), QString::fromUtf8(c.text)) << c.time;
}

TEST(MultiEcgModel, TimestampWindowAndLevels)
{
    FakeWaveform record({"I", "II", "III"}, 100, 500.0);
    DicomMultiEcgModel model;
    model.setWaveform(&record.waveform);
    QSignalSpy moved(&model, &MultiEcgModel::timestampChanged);
    // The model already stands at 0, so setting 0 again is silent.
    model.setCurrentTimestamp(0);
    EXPECT_EQ(moved.size(), 0);
    model.setCurrentTimestamp(500);
    EXPECT_EQ(moved.size(), 1);
    // The slot is called by name, so renaming it or changing its quint64 parameter would show up
    // here at run time and not when compiling. The signal is expected although the timestamp is
    // already 500.
    QMetaObject::invokeMethod(&model, "onAddSamples", Q_ARG(quint64, 500));
    EXPECT_EQ(moved.size(), 2);

    EXPECT_EQ(model.timePositionMode(), 2);
    // In mode 2 the window ends at the current timestamp: 500 - 1000 = -500. The result has to be
    // signed, as a window may begin before the record does.
    EXPECT_EQ(model.windowStart(1000), -500);
    EXPECT_EQ(model.windowEnd(1000), 500);
    model.setTimePositionMode(0);
    // In mode 0 the window begins at the current timestamp and runs to 500 + 1000 = 1500.
    EXPECT_EQ(model.windowStart(1000), 500);
    EXPECT_EQ(model.windowEnd(1000), 1500);

    for (const char *label : {"I", "II", "III"})
        model.addChart(DicomEcgSource(QString::fromLatin1(label)));
    // The height is divided by one more than the number of charts, which leaves a margin at both
    // ends: 400 / 4 = 100 between levels.
    model.distributeLevels(400);
    EXPECT_EQ(model.chart(0)->level(), 100.0);
    EXPECT_EQ(model.chart(1)->level(), 200.0);
    EXPECT_EQ(model.chart(2)->level(), 300.0);

    // Sorting by level keeps the selection on its chart.
    EcgModel *third = model.chart(2);
    model.onCurrentChartChanged(third);
    // 50 is above in the order, less than the 100 of the first chart, so sorting moves this chart
    // from index 2 to 0.
    third->setLevel(50);
    model.sortCharts();
    EXPECT_EQ(model.chart(0), third);
    EXPECT_EQ(model.currentChart(), third);

    model.removeChart(DicomEcgSource(QStringLiteral("II")));
    // Removing a source that is no longer there does nothing.
    model.removeChart(DicomEcgSource(QStringLiteral("II")));
    EXPECT_EQ(model.chartCount(), 2);
    model.distributeLevels(400);
    // 400 / 3 is 133.33, and levels are cut to whole numbers.
    EXPECT_EQ(model.chart(0)->level(), 133.0);
    model.removeChartAt(1);
    model.distributeLevels(400);
    EXPECT_EQ(model.chart(0)->level(), 200.0);
}

// Removing charts clears the selection, so no index names another chart.
TEST(MultiEcgModel, SelectionAndRemoval)
{
    FakeWaveform record({"I", "II", "III"}, 10, 500.0);
    DicomMultiEcgModel model;
    model.setWaveform(&record.waveform);
    for (const char *label : {"I", "II", "III"})
        model.addChart(DicomEcgSource(QString::fromLatin1(label)));
    QSignalSpy changed(&model, &MultiEcgModel::dataChanged);
    model.onCurrentChartChanged(model.chart(1));
    // Selecting the current chart again sends no second signal; the same holds for null below.
    model.onCurrentChartChanged(model.chart(1));
    EXPECT_EQ(changed.size(), 1);
    model.onCurrentChartChanged(nullptr);
    model.onCurrentChartChanged(nullptr);
    EXPECT_EQ(changed.size(), 2);

    model.onCurrentChartChanged(model.chart(2));
    model.removeChart(DicomEcgSource(QStringLiteral("I")));
    EXPECT_EQ(model.currentChart(), nullptr);
    model.onCurrentChartChanged(model.chart(1));
    model.removeChartAt(0);
    // The selected chart was III and the one removed was II, yet the selection is cleared, so a
    // caller must select again after a removal.
    EXPECT_EQ(model.currentChart(), nullptr);

    // The wheel steps only a current chart.
    model.stepCurrentChartScale(120);
    model.onCurrentChartChanged(model.chart(0));
    const double before = model.chart(0)->mmPerMv();
    model.stepCurrentChartScale(120);
    // 120 is one notch of a wheel in Qt. The chart stands at its default of 10, whose next step is
    // 20, hence the factor of two.
    EXPECT_NEAR(model.chart(0)->mmPerMv(), before * 2, 1e-9);
    model.stepCurrentChartScale(-120);
    EXPECT_NEAR(model.chart(0)->mmPerMv(), before, 1e-9);
}

TEST(MultiEcgModel, SourcesAndCharts)
{
    FakeWaveform record({"I", "II", "II", "V1"}, 10, 500.0);
    DicomMultiEcgModel model;
    model.setWaveform(&record.waveform);
    QSignalSpy reset(&model, &MultiEcgModel::dataReset);

    EcgModel *first = model.addChart(DicomEcgSource(QStringLiteral("I")));
    EXPECT_EQ(reset.size(), 1);
    // An equal source returns the existing chart and sends no reset.
    EXPECT_EQ(model.addChart(DicomEcgSource(QStringLiteral("I"))), first);
    EXPECT_EQ(reset.size(), 1);
    // Two channels of one label: one chart, the last channel's samples.
    auto *second = static_cast<DicomEcgModel *>(model.addChart(DicomEcgSource(QStringLiteral("II"))));
    // Comparing pointers shows that the chart refers to the channel's own block and not to a copy.
    // Index 2 is the second channel labelled II.
    EXPECT_EQ(second->sampleBlock(), record.waveform.channel(2)->samples());
    EXPECT_DOUBLE_EQ(second->sensitivity(), 0.005);
    // A source of no channel: listed, without samples.
    auto *nothing = static_cast<DicomEcgModel *>(model.addChart(DicomEcgSource(QStringLiteral("aVR"))));
    EXPECT_EQ(nothing->samples(0, 1000000000ULL), nullptr);

    // These live on the stack, so the model must not take ownership of the pointers it is given.
    DicomEcgSource i(QStringLiteral("I")), ii(QStringLiteral("II")), avr(QStringLiteral("aVR")),
        v1(QStringLiteral("V1")), empty{QString()};
    reset.clear();
    model.setSources({&i, &ii, &avr});
    EXPECT_EQ(model.chartCount(), 3);
    // A chart whose source stays in the new list is kept as the same object, so pointers to it
    // remain valid.
    EXPECT_EQ(model.chart(0), first);
    // The number of resets is left open; at least one must arrive.
    EXPECT_GE(reset.size(), 1);

    model.setSources({&v1, &empty, &ii});
    ASSERT_EQ(model.chartCount(), 2);
    // II was already present and keeps its place, while V1 is added after it, so the order of the
    // argument does not decide. The empty source is dropped.
    EXPECT_EQ(model.chart(0)->source()->name(), QStringLiteral("II"));
    EXPECT_EQ(model.chart(1)->source()->name(), QStringLiteral("V1"));
    EXPECT_EQ(model.sources().size(), 2);

    model.setSources({});
    EXPECT_EQ(model.chartCount(), 0);

    // A header that declares more channels than it defines.
    record.waveform.setChannelCount(9);
    // Nine channels are declared but four exist, so the search for a label must cope with indexes
    // past 3.
    model.addCharts({&v1, &i});
    EXPECT_EQ(model.chartCount(), 2);
}
