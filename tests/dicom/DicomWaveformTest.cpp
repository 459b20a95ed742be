/*
 * Tests ECG waveforms at two levels: the channel and sample records by themselves, and the loader
 * that fills them from a DICOM file. The loader tests take pydicom's sample ECG, re-encoded or
 * altered and saved to a temporary directory, then lock its waveform data through a record and
 * inspect the cached result. Expected samples come from pydicom's own reading of the raw words.
 * The decoder environment is registered during static initialisation, so it is in place before the
 * tests run. The demultiplexer is also called directly with a few hand-made words.
 */
#include "DecoderTestSupport.h"
#include "DicomWaveform.h"
#include "DicomWaveformLoader.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

::testing::Environment *const s_dicomWaveformTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new DecoderEnvironment);

// In the order of the file's channels, so the index is the channel number. The first keeps its
// suffix, since the label clean-up concerns a leading "Lead".
const QStringList kLeads = {"I (Einthoven)", "II", "III", "aVR", "aVL", "aVF",
                            "V1", "V2", "V3", "V4", "V5", "V6"};

// Gives null when the sequence or the index does not exist, because found is then left as it was.
// The item stays part of its parent and must not be deleted by the caller.
DcmItem *item(DcmItem *parent, const DcmTagKey &sequence, int index)
{
    DcmItem *found = nullptr;
    parent->findAndGetSequenceItem(sequence, found, index);
    return found;
}

// The file has two multiplex groups. The changes go into the first because that is the one the
// loader's results are compared with.
DcmItem *firstGroup(DcmFileFormat &fileFormat)
{
    return item(fileFormat.getDataset(), DCM_WaveformSequence, 0);
}

// The ECG, changed by the caller and saved as explicit little endian.
QString changedEcg(const QTemporaryDir &dir, const QString &name,
                   const std::function<void(DcmFileFormat &)> &change)
{
    // Failures are recorded with EXPECT, since ASSERT cannot be used in a function that returns a
    // value. The path is therefore returned even if loading or saving went wrong.
    DcmFileFormat fileFormat;
    EXPECT_TRUE(fileFormat.loadFile(QFile::encodeName(pydicomTestFile("waveform_ecg.dcm")).constData()).good());
    // DCMTK may leave large values in the file until they are asked for. Reading them now makes
    // the later change and save independent of the source file.
    fileFormat.loadAllDataIntoMemory();
    change(fileFormat);
    const QString path = dir.filePath(name);
    EXPECT_TRUE(fileFormat.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good());
    return path;
}

// Edits the first group's samples as a plain vector. The callback may change the length too, as
// the case that drops a word does, because the new count is taken from the vector.
void changeWords(DcmFileFormat &fileFormat, const std::function<void(std::vector<Uint16> &)> &change)
{
    DcmItem *group = firstGroup(fileFormat);
    const Uint16 *words = nullptr;
    unsigned long count = 0;
    ASSERT_TRUE(group->findAndGetUint16Array(DCM_WaveformData, words, &count).good());
    // The words pointer refers to memory owned by the element that is about to be overwritten, so
    // the edit works on a copy.
    std::vector<Uint16> copy(words, words + count);
    change(copy);
    group->putAndInsertUint16Array(DCM_WaveformData, copy.data(), copy.size());
}

// The cast is unchecked, so the handle must come from lockWaveformData() and hold data. The
// pointer is used while the handle is still in scope, because it refers to the cached entry and
// not to a copy.
const DicomWaveform *waveformOf(const PixelDataHandle &handle)
{
    return static_cast<const DicomWaveform *>(handle.constData());
}

} // namespace

TEST(DicomWaveformRecords, ChannelLabelsUnitsAndList)
{
    // The word "Lead" is removed from the front whatever its case, and repeatedly: "lead Lead I"
    // ends as "I". A label without it, or an empty one, is unchanged.
    const struct { const char *given; const char *label; } labels[] = {
        {"Lead II", "II"}, {"LEAD aVR", "aVR"}, {"V1", "V1"}, {"lead Lead I", "I"}, {"", ""},
    };
    for (const auto &c : labels) {
        DicomWaveformChannel channel;
        channel.setLabel(QString::fromLatin1(c.given));
        EXPECT_EQ(channel.label(), QString::fromLatin1(c.label)) << c.given;
    }

    DicomWaveform waveform;
    // A null channel is not stored. After this call and two real channels, index 1 is the last
    // valid one and index 2 gives null.
    waveform.addChannel(nullptr);
    waveform.addChannel(new DicomWaveformChannel);
    waveform.addChannel(new DicomWaveformChannel);
    EXPECT_NE(waveform.channel(1), nullptr);
    EXPECT_EQ(waveform.channel(-1), nullptr);
    EXPECT_EQ(waveform.channel(2), nullptr);
    EXPECT_EQ(waveform.channelCount(), 0);   // as declared by a dataset, not the list
}

TEST(DicomWaveformRecords, SampleBlockValuesAndRange)
{
    DicomWaveformSamples samples;
    // In Qt a width of 0 means a cosmetic pen, one pixel wide at any zoom.
    EXPECT_EQ(samples.pen().widthF(), 0.0);
    EXPECT_EQ(samples.pen().capStyle(), Qt::SquareCap);
    EXPECT_EQ(samples.pen().joinStyle(), Qt::BevelJoin);
    EXPECT_EQ(samples.color(), QColor(Qt::black));

    samples.setValues(QVector<double>{0, 10, 20, 30});
    // Between samples the value is interpolated linearly: a quarter of the way from 20 to 30 is
    // 22.5.
    EXPECT_DOUBLE_EQ(samples.valueAt(2.25), 22.5);
    // The last index itself is still inside the range; anything beyond it, or below 0, reads as 0.
    EXPECT_DOUBLE_EQ(samples.valueAt(3.0), 30.0);
    EXPECT_DOUBLE_EQ(samples.valueAt(3.5), 0.0);
    EXPECT_DOUBLE_EQ(samples.valueAt(-0.5), 0.0);
    EXPECT_DOUBLE_EQ(samples.value(4), 0.0);
    // Writes outside the block are ignored: it neither grows to five samples nor takes 99 as its
    // maximum.
    samples.setValue(4, 99.0);
    samples.setValue(-1, 99.0);
    EXPECT_EQ(samples.size(), 4);
    EXPECT_DOUBLE_EQ(samples.maximum(), 30.0);

    samples.setValues(QVector<double>());          // changes nothing
    EXPECT_EQ(samples.size(), 4);
    const qint16 words[3] = {3, -7, 12};
    // The overload for 16-bit words replaces the four earlier values and brings the range up to
    // date by itself.
    samples.setValues(words, 3);
    EXPECT_DOUBLE_EQ(samples.minimum(), -7.0);
    EXPECT_DOUBLE_EQ(samples.maximum(), 12.0);
    // Unlike the empty vector above, a null pointer clears the block, whatever count comes with
    // it. The cast selects the overload for doubles.
    samples.setValues(static_cast<const double *>(nullptr), 5);
    EXPECT_EQ(samples.size(), 0);

    samples.resize(3);
    samples.setValue(0, 3);
    samples.setValue(1, -7);
    samples.setValue(2, 12);
    // After single writes the range is recomputed by this explicit call, which must give the same
    // result as the bulk setter did for 3, -7 and 12.
    samples.updateRange();
    EXPECT_DOUBLE_EQ(samples.minimum(), -7.0);
    EXPECT_DOUBLE_EQ(samples.maximum(), 12.0);
}

// A constant trace has no slope anywhere, so every phase is atan2(x, 0).
TEST(DicomWaveformRecords, PhaseOfAConstantTrace)
{
    DicomWaveformSamples samples;
    // A nonzero offset shows that the conversion resets it to 0, as phase values have no baseline
    // of their own.
    samples.setOffset(5.0);
    samples.setValues(QVector<double>(7, 2.0));
    samples.toPhase();
    EXPECT_TRUE(samples.isPhase());
    EXPECT_EQ(samples.offset(), 0.0);
    for (int i = 0; i < samples.size(); ++i)
        EXPECT_NEAR(samples.value(i), M_PI / 2, 1e-12) << i;

    // With no samples there is nothing to convert, and the block must not be marked as phase.
    DicomWaveformSamples empty;
    empty.toPhase();
    EXPECT_FALSE(empty.isPhase());
}

// The 12-lead ECG, first of its two multiplex groups, in three encodings:
// channels and calibration as stored, and every sample equal to pydicom's
// raw word, signed.
TEST(DicomWaveformLoader, TwelveLeadEcgEqualsPydicom)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString original = pydicomTestFile("waveform_ecg.dcm");
    const QString implicit = dir.filePath("implicit.dcm");
    const QString bigEndian = dir.filePath("big.dcm");
    // The option +ti writes implicit little endian and +tb explicit big endian. With the original
    // these cover differences in both value representation and byte order.
    ASSERT_TRUE(runTool("dcmconv", {"+ti", original, implicit}));
    ASSERT_TRUE(runTool("dcmconv", {"+tb", original, bigEndian}));
    // The words are taken from the original file, which is little endian, and dumped as signed
    // 16-bit values. All three encodings are held against this one list.
    ASSERT_TRUE(runTool("/usr/bin/python3", {"-c", R"(
import sys, numpy as np, pydicom
g = pydicom.dcmread(sys.argv[1]).WaveformSequence[0]
np.frombuffer(g.WaveformData, dtype='<i2').tofile(sys.argv[2])
)", original, dir.filePath("words")}));
    const QByteArray raw = readAll(dir.filePath("words"));
    // 12 channels x 10000 samples x 2 bytes.
    ASSERT_EQ(raw.size(), 240000);
    const auto *words = reinterpret_cast<const qint16 *>(raw.constData());

    for (const QString &path : {original, implicit, bigEndian}) {
        SCOPED_TRACE(qPrintable(path));
        auto object = recordFor(path);
        object->setKind(5);
        PixelDataHandle handle = object->lockWaveformData();
        ASSERT_TRUE(handle.data());
        // The cached size counts one per sample word plus a fixed 32: 12 x 10000 + 32. It is not a
        // number of bytes.
        EXPECT_EQ(handle.entry()->size(), 120032u);
        const DicomWaveform *waveform = waveformOf(handle);
        EXPECT_EQ(waveform->channelCount(), 12);
        EXPECT_EQ(waveform->sampleCount(), 10000u);
        EXPECT_DOUBLE_EQ(waveform->samplingFrequency(), 1000.0);
        EXPECT_EQ(waveform->bitsAllocated(), 16);
        EXPECT_EQ(waveform->sampleInterpretation(), QStringLiteral("SS"));
        for (int c = 0; c < 12; ++c) {
            SCOPED_TRACE(c);
            const DicomWaveformChannel *channel = waveform->channel(c);
            ASSERT_NE(channel, nullptr);
            EXPECT_EQ(channel->label(), kLeads[c]);
            EXPECT_EQ(channel->units(), QStringLiteral("uV"));
            EXPECT_DOUBLE_EQ(channel->sensitivity(), 1.25);
            EXPECT_DOUBLE_EQ(channel->filterLowFrequency(), 0.05);
            EXPECT_DOUBLE_EQ(channel->filterHighFrequency(), 300.0);
            EXPECT_EQ(channel->bitsStored(), 16);
            const DicomWaveformSamples *samples = channel->samples();
            ASSERT_NE(samples, nullptr);
            ASSERT_EQ(samples->size(), 10000);
            // Both start far outside the 16-bit range, so the first sample replaces them.
            double low = 1e9;
            double high = -1e9;
            for (int s = 0; s < 10000; ++s) {
                // Words are stored sample by sample with all channels side by side. Sample 2 of
                // channel 3 is therefore word 2 x 12 + 3 = 27.
                const double want = words[s * 12 + c];
                ASSERT_EQ(samples->value(s), want) << s;
                low = std::min(low, want);
                high = std::max(high, want);
            }
            EXPECT_EQ(samples->minimum(), low);
            EXPECT_EQ(samples->maximum(), high);
        }
        EXPECT_EQ(waveform->channel(12), nullptr);
    }
}

namespace {

// One altered copy of the ECG and what should come of it. The expected size and presence of
// samples are looked at only when the waveform loads.
struct WaveformEdgeCase
{
    const char *name;
    std::function<void(DcmFileFormat &)> change;
    bool loads;
    quint32 size;
    bool hasSamples;
};

} // namespace

// Headers and data that do not fit: the channels stay without samples, or
// nothing loads at all; labels and units fall back as documented.
TEST(DicomWaveformLoader, EdgeCases)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // With one word missing no samples are handed out, yet the 119999 words present still count in
    // the size. With 8 bits allocated just the fixed 32 remains. A missing definition sequence,
    // waveform sequence or sampling frequency stops the load entirely. The fallback case must stay
    // last, because its file is opened again after the loop.
    const QVector<WaveformEdgeCase> cases = {
        {"one word short",
         [](DcmFileFormat &f) { changeWords(f, [](std::vector<Uint16> &w) { w.pop_back(); }); },
         true, 32 + 119999, false},
        {"8 bits allocated",
         [](DcmFileFormat &f) { firstGroup(f)->putAndInsertUint16(DCM_WaveformBitsAllocated, 8); },
         true, 32, false},
        {"no Channel Definition Sequence",
         [](DcmFileFormat &f) { delete firstGroup(f)->remove(DCM_ChannelDefinitionSequence); },
         false, 0, false},
        {"no Waveform Sequence",
         [](DcmFileFormat &f) { delete f.getDataset()->remove(DCM_WaveformSequence); }, false, 0, false},
        {"no sampling frequency",
         [](DcmFileFormat &f) { delete firstGroup(f)->remove(DCM_SamplingFrequency); }, false, 0, false},
        {"unlabelled, non-UCUM units, unsigned 0xFFFF",
         [](DcmFileFormat &f) {
             DcmItem *group = firstGroup(f);
             group->putAndInsertString(DCM_WaveformSampleInterpretation, "US");
             // Takes the label text from the first and the last channel. remove() hands the
             // detached element to the caller, hence the delete.
             for (int c : {0, 11})
                 delete item(item(group, DCM_ChannelDefinitionSequence, c), DCM_ChannelSourceSequence, 0)
                     ->remove(DCM_CodeMeaning);
             DcmItem *units = item(item(group, DCM_ChannelDefinitionSequence, 1),
                                   DCM_ChannelSensitivityUnitsSequence, 0);
             // With a coding scheme other than UCUM the unit is expected to come from the code
             // meaning, here "microvolt", not from the code value.
             units->putAndInsertString(DCM_CodingSchemeDesignator, "99LOCAL");
             units->putAndInsertString(DCM_CodeMeaning, "microvolt");
             // Word 0 is the first sample of channel 0, which is read back at the end of the test.
             changeWords(f, [](std::vector<Uint16> &w) { w[0] = 0xFFFF; });
         },
         true, 120032, true},
    };
    for (int i = 0; i < cases.size(); ++i) {
        const WaveformEdgeCase &c = cases[i];
        SCOPED_TRACE(c.name);
        // Each case gets a file of its own, case0.dcm onwards, so one case cannot find another's
        // cached waveform.
        auto object = recordFor(changedEcg(dir, QStringLiteral("case%1.dcm").arg(i), c.change));
        PixelDataHandle handle = object->lockWaveformData();
        ASSERT_EQ(handle.data() != nullptr, c.loads);
        if (!c.loads) {
            // A failed load must not leave an entry behind under the record's key.
            EXPECT_FALSE(PixelDataCache::instance()->find(object->waveformDataKey()).entry());
            continue;
        }
        EXPECT_EQ(handle.entry()->size(), c.size);
        const DicomWaveform *waveform = waveformOf(handle);
        for (int ch = 0; ch < 12; ++ch) {
            ASSERT_NE(waveform->channel(ch), nullptr);
            // Samples are present for all twelve channels or for none; a short data block does not
            // yield a partial set.
            EXPECT_EQ(waveform->channel(ch)->samples() != nullptr, c.hasSamples) << ch;
        }
    }

    // The last case's fallbacks, read from its cached entry.
    auto object = recordFor(dir.filePath(QStringLiteral("case%1.dcm").arg(cases.size() - 1)));
    PixelDataHandle handle = object->lockWaveformData();
    ASSERT_TRUE(handle.data());
    const DicomWaveform *waveform = waveformOf(handle);
    // An unlabelled channel is named after its zero-based index, so the twelfth becomes L#11.
    EXPECT_EQ(waveform->channel(0)->label(), QStringLiteral("L#0"));
    EXPECT_EQ(waveform->channel(11)->label(), QStringLiteral("L#11"));
    EXPECT_EQ(waveform->channel(2)->label(), QStringLiteral("III"));
    EXPECT_EQ(waveform->channel(1)->units(), QStringLiteral("microvolt"));
    EXPECT_EQ(waveform->channel(0)->units(), QStringLiteral("uV"));
    // The word 0xFFFF reads as -1 although the dataset now declares the samples unsigned: words
    // are taken as signed in either case.
    EXPECT_EQ(waveform->channel(0)->samples()->value(0), -1.0);
}

// Channels declared beyond the definitions get no block; the words of those
// that exist are still taken at their multiplexed places.
TEST(DicomWaveformLoader, DemultiplexSkipsMissingChannels)
{
    DicomWaveform waveform;
    // Three channels are declared but two are added, so the third has words and no record to put
    // them in.
    waveform.setChannelCount(3);
    waveform.setSampleCount(2);
    waveform.addChannel(new DicomWaveformChannel);
    waveform.addChannel(new DicomWaveformChannel);
    // Two samples of three channels: 1, 2, 3 and then 0xFFFE, 5, 6. Channel 0 gets 1 and -2,
    // channel 1 gets 2 and 5, and the words 3 and 6 are dropped. A step of two instead of three
    // would give channel 1 the wrong second value.
    const Uint16 words[6] = {1, 2, 3, 0xFFFE, 5, 6};
    DicomUtils::demultiplexWaveform(words, 6, &waveform);
    ASSERT_NE(waveform.channel(1)->samples(), nullptr);
    EXPECT_EQ(waveform.channel(0)->samples()->value(1), -2.0);
    EXPECT_EQ(waveform.channel(1)->samples()->value(1), 5.0);
    EXPECT_EQ(waveform.channel(1)->samples()->minimum(), 2.0);

    // Fewer words than channels x samples: nothing is read past them.
    DicomWaveform shortOne;
    // Three channels by two samples need 6 words and 5 are passed. Channel 0 gets no block at all,
    // even though its own words, 0 and 3, are there.
    shortOne.setChannelCount(3);
    shortOne.setSampleCount(2);
    shortOne.addChannel(new DicomWaveformChannel);
    DicomUtils::demultiplexWaveform(words, 5, &shortOne);
    EXPECT_EQ(shortOne.channel(0)->samples(), nullptr);
}
