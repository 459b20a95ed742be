/*
 * Checks that charts built on a real 12-lead ECG give the values another DICOM reader finds in the
 * same file, and that altered copies of it still open. A record is locked into a handle, its
 * waveform goes to a model, a chart is added per channel, and samples are read back through the
 * charts. The object, handle and model stay in scope together while the charts are read.
 */
#include "EcgModel.h"
#include "EcgSamples.h"
#include "EcgSource.h"
#include "EcgTestFiles.h"
#include "MultiEcgModel.h"

#include <cmath>

using namespace EcgTestFiles;

namespace {

::testing::Environment *const s_ecgRealFileTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new DecoderEnvironment);

// One chart per channel, as the panel adds them.
void addChannelCharts(DicomMultiEcgModel &model, const DicomWaveform *waveform)
{
    model.setWaveform(waveform);
    for (int c = 0; c < waveform->channelCount(); ++c) {
        if (const DicomWaveformChannel *channel = waveform->channel(c))
            model.addChart(DicomEcgSource(channel->label()));
    }
}

// Counts the samples a chart returns for 0 to 20 s, twice the 10 s record, so the window takes in
// all of it. A null block gives -1, which keeps it apart from an empty block with count 0. The
// block belongs to the caller of samples(), hence the delete.
int blockSize(EcgModel *chart)
{
    BaseEcgSamples *block = chart->samples(0, 20000000000ULL);
    if (!block)
        return -1;
    const int n = block->count();
    delete block;
    return n;
}

} // namespace

TEST(EcgRealFile, TwelveChartsEqualPydicom)
{
    QTemporaryDir dir;
    const QVector<double> microvolts = pydicomMicrovolts(dir);
    // 10000 samples of 12 channels. A failed Python run returns an empty vector and stops the test
    // here.
    ASSERT_EQ(microvolts.size(), 120000);
    auto object = recordFor(original());
    object->setKind(5);
    PixelDataHandle handle = object->lockWaveformData();
    ASSERT_TRUE(handle.data());

    DicomMultiEcgModel model;
    addChannelCharts(model, waveformOf(handle));
    ASSERT_EQ(model.chartCount(), 12);
    for (int c = 0; c < 12; ++c) {
        SCOPED_TRACE(c);
        EcgModel *chart = model.chart(c);
        EXPECT_EQ(chart->source()->displayName(), leads()[c]);
        EXPECT_DOUBLE_EQ(chart->sensitivity(), 0.00125);
        EXPECT_EQ(chart->units(), QStringLiteral("mV"));
        EXPECT_DOUBLE_EQ(chart->mmPerMv(), 10.0);
        std::unique_ptr<BaseEcgSamples> block(chart->samples(0, 10000000000ULL));
        ASSERT_TRUE(block);
        ASSERT_EQ(block->count(), 10000);
        EXPECT_EQ(block->samplePeriod(), 1000000u);
        // The reference runs sample by sample, so lead II (chart 1) at sample 527 is entry 527 *
        // 12 + 1 = 6325. Stored value times sensitivity is mV, and times 1000 microvolts.
        for (int s = 0; s < 10000; ++s)
            ASSERT_NEAR(block->value(s) * 1000.0 * chart->sensitivity(), microvolts[s * 12 + c], 1e-9) << s;
    }
    // The end of the window is excluded: 527 to 528 ms holds sample 527 alone, stored as 910, and
    // 910 * 1.25 = 1137.5.
    std::unique_ptr<BaseEcgSamples> leadII(model.chart(1)->samples(527000000ULL, 528000000ULL));
    ASSERT_EQ(leadII->count(), 1);
    EXPECT_DOUBLE_EQ(leadII->value(0) * 1000.0 * 0.00125, 1137.5);
}

// Copies that do not fit: charts only for the channels that exist, no crash,
// no "nan" or "inf" reaching a label.
TEST(EcgRealFile, DerivedFilesOpenWithoutCrash)
{
    QTemporaryDir dir;
    const struct
    {
        const char *name;
        std::function<void(DcmFileFormat &)> change;
        int charts;
        int samples;   // per chart; -1: no block
    } cases[] = {
        {"channel count 13",
         [](DcmFileFormat &f) { firstGroup(f)->putAndInsertUint16(DCM_NumberOfWaveformChannels, 13); }, 12, -1},
        {"definition 11 removed",
         [](DcmFileFormat &f) {
             DcmSequenceOfItems *definitions = nullptr;
             firstGroup(f)->findAndGetSequence(DCM_ChannelDefinitionSequence, definitions);
             // remove() detaches the last of the twelve definitions and hands it over, so it is
             // deleted here.
             delete definitions->remove(11UL);
         },
         11, 10000},
        {"sampling frequency 0",
         [](DcmFileFormat &f) { firstGroup(f)->putAndInsertString(DCM_SamplingFrequency, "0"); }, 12, -1},
        {"no sensitivity on channel 0",
         [](DcmFileFormat &f) {
             delete itemOf(firstGroup(f), DCM_ChannelDefinitionSequence, 0)->remove(DCM_ChannelSensitivity);
         },
         12, 10000},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Files are numbered in table order. The block after the loop opens case3.dcm, so the
        // uncalibrated case must stay fourth.
        const QString path = derived(dir, QStringLiteral("case%1.dcm").arg(n++), c.change);
        ASSERT_FALSE(path.isEmpty());
        auto object = recordFor(path);
        object->setKind(5);
        PixelDataHandle handle = object->lockWaveformData();
        ASSERT_TRUE(handle.data());
        DicomMultiEcgModel model;
        addChannelCharts(model, waveformOf(handle));
        ASSERT_EQ(model.chartCount(), c.charts);
        for (EcgModel *chart : model.charts()) {
            EXPECT_EQ(blockSize(chart), c.samples) << qPrintable(chart->source()->name());
            // Two of the cases have no block, so the mean must come out finite with no sample to
            // divide by.
            chart->computeLevel(0, 10000000000ULL);
            EXPECT_TRUE(std::isfinite(chart->meanLevel()));
            EXPECT_TRUE(std::isfinite(chart->mmPerMv()) && chart->mmPerMv() > 0);
        }
    }
    // The uncalibrated channel: stored units, sensitivity 1, no unit text.
    auto object = recordFor(dir.filePath("case3.dcm"));
    PixelDataHandle handle = object->lockWaveformData();
    DicomMultiEcgModel model;
    addChannelCharts(model, waveformOf(handle));
    EXPECT_DOUBLE_EQ(model.chart(0)->sensitivity(), 1.0);
    EXPECT_TRUE(model.chart(0)->units().isEmpty());
    EXPECT_DOUBLE_EQ(model.chart(1)->sensitivity(), 0.00125);
}
