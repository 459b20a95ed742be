/*
 * Reads an ECG waveform out of a DICOM dataset and leaves it in a pixel-data cache entry.
 * loadWaveformData gets the dataset from the object's file and passes it to loadWaveform, which
 * reads the group's required attributes, then its channel definitions, then its sample words.
 * Channels have to be added before demultiplexWaveform runs, since it hangs the sample blocks on
 * them. The entry is touched last, after the cache has granted the space, so a failed load leaves
 * it as it was.
 */
#include "DicomWaveformLoader.h"

#include "DicomAttributes.h"
#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "DicomValueText.h"
#include "DicomWaveform.h"
#include "PixelDataCache.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QTextCodec>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// The bytes are left undecoded, so the caller picks the codec. An attribute with several values
// gives its first; a null item or an unreadable attribute gives an empty array.
QByteArray rawText(DcmItem *item, const DcmTagKey &tag)
{
    OFString text;
    if (!item || item->findAndGetOFString(tag, text).bad())
        return QByteArray();
    return valueBytes(text);
}

// A decimal text that is not a finite number reads as 0.
double textToDouble(const QByteArray &text)
{
    bool ok = false;
    const double value = QString::fromLatin1(text).toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

// False means the attribute could not be read, and then *value is left alone. Text that is present
// but not a number still counts as read and gives 0.
bool readDouble(DcmItem *item, const DcmTagKey &tag, double *value)
{
    OFString text;
    if (item->findAndGetOFString(tag, text).bad())
        return false;
    *value = textToDouble(QByteArray(text.c_str(), int(text.length())));
    return true;
}

double doubleOr0(DcmItem *item, const DcmTagKey &tag)
{
    double value = 0.0;
    readDouble(item, tag, &value);
    return value;
}

// The item stays owned by the dataset. A missing sequence and one without items both give null.
DcmItem *firstItemOf(DcmItem *item, const DcmTagKey &sequence)
{
    DcmItem *first = nullptr;
    if (item->findAndGetSequenceItem(sequence, first, 0).bad())
        return nullptr;
    return first;
}

DicomWaveformChannel *readChannel(DcmItem *item, int index, QTextCodec *codec)
{
    auto *channel = new DicomWaveformChannel;
    channel->setSensitivity(doubleOr0(item, DCM_ChannelSensitivity));
    channel->setBaseline(doubleOr0(item, DCM_ChannelBaseline));
    channel->setTimeSkew(doubleOr0(item, DCM_ChannelTimeSkew));
    channel->setFilterLowFrequency(doubleOr0(item, DCM_FilterLowFrequency));
    channel->setFilterHighFrequency(doubleOr0(item, DCM_FilterHighFrequency));
    Uint16 bits = 0;
    if (item->findAndGetUint16(DCM_WaveformBitsStored, bits).good())
        channel->setBitsStored(bits);

    if (DcmItem *source = firstItemOf(item, DCM_ChannelSourceSequence))
        channel->setLabel(codec->toUnicode(rawText(source, DCM_CodeMeaning)));
    // Covers a missing source sequence as well as an empty meaning. The index counts from 0, so
    // the third channel becomes "L#2".
    if (channel->label().isEmpty())
        channel->setLabel(QStringLiteral("L#%1").arg(index));

    if (DcmItem *units = firstItemOf(item, DCM_ChannelSensitivityUnitsSequence)) {
        // A UCUM code value is itself the unit symbol, such as "uV", where its meaning may be a
        // word such as "microvolt". Codes of other schemes need not be readable, so their meaning
        // is shown.
        const bool ucum = rawText(units, DCM_CodingSchemeDesignator) == "UCUM";
        channel->setUnits(codec->toUnicode(
            rawText(units, ucum ? DCM_CodeValue : DCM_CodeMeaning)));
    }
    return channel;
}

} // namespace

void DicomUtils::demultiplexWaveform(const Uint16 *words, unsigned long count,
                                     DicomWaveform *waveform)
{
    if (!words || !waveform)
        return;
    const quint64 channels = waveform->channelCount();
    const quint64 samples = waveform->sampleCount();
    // A block holds at most what a QVector of doubles can.
    const quint64 maxSamples = quint64(std::numeric_limits<int>::max() - 64) / sizeof(double);
    // The sample limit is tested before the product is formed: 65535 channels of at most 268435447
    // samples stay below 2^44, so the product cannot wrap. Surplus words are ignored.
    if (channels == 0 || samples == 0 || samples > maxSamples || channels * samples > count)
        return;
    // With 12 channels, sample 2 of channel 3 is word 2 * 12 + 3 = 27, and a word of 0xFFFF
    // becomes -1.
    for (quint64 c = 0; c < channels; ++c) {
        DicomWaveformChannel *channel = waveform->channel(int(c));
        if (!channel)
            continue;
        DicomWaveformSamples *block = channel->samples();
        if (!block) {
            block = new DicomWaveformSamples;
            block->resize(int(samples));
            channel->setSamples(block);
        }
        // Multiplexed: sample s of channel c is word s * channels + c, taken
        // as signed whatever the sample interpretation says.
        for (quint64 s = 0; s < samples; ++s)
            block->setValue(int(s), double(qint16(words[s * channels + c])));
    }
    // Ranges are updated in a pass of their own, once the blocks hold their final values.
    for (quint64 c = 0; c < channels; ++c) {
        DicomWaveformChannel *channel = waveform->channel(int(c));
        if (channel && channel->samples())
            channel->samples()->updateRange();
    }
}

bool DicomUtils::loadWaveform(PixelDataHandle *handle, DcmItem *dataset)
{
    PixelDataCache *cache = PixelDataCache::instance();
    if (!handle || !handle->entry() || !dataset || !cache)
        return false;
    const QByteArray characterSet = rawText(dataset, DCM_SpecificCharacterSet);
    QTextCodec *codec =
        codecForCharacterSet(characterSet.isEmpty() ? nullptr : characterSet.constData());

    // Only the top level holds the multiplex groups; the first is loaded.
    DcmElement *element = nullptr;
    if (dataset->findAndGetElement(DCM_WaveformSequence, element, OFFalse).bad() || !element
        || element->ident() != EVR_SQ) {
        return false;
    }
    // The EVR_SQ test above is what makes this static cast valid.
    auto *groups = static_cast<DcmSequenceOfItems *>(element);
    DcmItem *group = groups->card() > 0 ? groups->getItem(0) : nullptr;
    if (!group)
        return false;

    Uint16 channels = 0;
    Uint32 samples = 0;
    double frequency = 0.0;
    Uint16 bitsAllocated = 0;
    OFString interpretation;
    // One unreadable attribute fails the load, but a sampling frequency that is not a number
    // passes as 0.
    if (group->findAndGetUint16(DCM_NumberOfWaveformChannels, channels).bad()
        || group->findAndGetUint32(DCM_NumberOfWaveformSamples, samples).bad()
        || !readDouble(group, DCM_SamplingFrequency, &frequency)
        || group->findAndGetUint16(DCM_WaveformBitsAllocated, bitsAllocated).bad()
        || group->findAndGetOFString(DCM_WaveformSampleInterpretation, interpretation).bad()) {
        return false;
    }

    auto waveform = std::make_unique<DicomWaveform>();
    waveform->setChannelCount(channels);
    waveform->setSampleCount(samples);
    waveform->setSamplingFrequency(frequency);
    waveform->setBitsAllocated(bitsAllocated);
    waveform->setSampleInterpretation(QString::fromLatin1(interpretation.c_str()));

    DcmSequenceOfItems *definitions = nullptr;
    if (group->findAndGetSequence(DCM_ChannelDefinitionSequence, definitions).bad()
        || !definitions) {
        return false;
    }
    // Stepped from item to item: getItem(i) walks the list from its head.
    int index = 0;
    for (DcmObject *next = definitions->nextInContainer(nullptr); next;
         next = definitions->nextInContainer(next), ++index) {
        auto *item = dynamic_cast<DcmItem *>(next);
        if (!item)
            return false;
        waveform->addChannel(readChannel(item, index, codec));
    }

    // Words, not bytes, are what the entry's size counts.
    quint64 words = 0;
    // With another sample width, or a word count that does not match, the load still succeeds: the
    // waveform then has its channels but gets no samples here.
    if (bitsAllocated == 16) {
        const Uint16 *data = nullptr;
        unsigned long count = 0;
        if (group->findAndGetUint16Array(DCM_WaveformData, data, &count).good() && data) {
            words = count;
            // 64 bits: 65535 channels of 2^32 - 1 samples do not fit 32.
            if (quint64(channels) * quint64(samples) == quint64(count))
                demultiplexWaveform(data, count, waveform.get());
        }
    }

    const quint64 size = 32 + words;
    // The limit keeps the cast to quint32 below exact. 12 channels of 5000 samples give 60000
    // words and a size of 60032.
    if (size > 0xFFFFFFFFu || !cache->reserve(0, size))
        return false;
    // From here the entry has the pointer; until the release, each early return frees the
    // waveform.
    handle->entry()->setData(waveform.release(), quint32(size));
    return true;
}

bool DicomUtils::loadWaveformData(PixelDataHandle *handle, DicomObject *object,
                                  DcmFileFormat *fileFormat)
{
    if (!object)
        return false;
    // Must outlive the loadWaveform call, as the dataset read there may belong to it.
    DcmFileFormat local;
    DcmFileFormat *used = openObjectFile(object, fileFormat, &local);
    if (!used)
        return false;
    return loadWaveform(handle, used->getDataset());
}
