/*
 * Answers header look-ups from an array filled in one walk over a dataset's top-level elements. A
 * sorted list of tags, built on first use and shared by all indexes, gives each tag its slot; the
 * constructor puts element pointers into the slots, and the getters reach them through element().
 * A tag without a slot goes to DCMTK's own search. The index owns no elements: its pointers lead
 * into the dataset, which must outlive it.
 */
#include "DicomHeaderIndex.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <algorithm>
#include <array>
#include <iterator>

namespace {

using TagList = std::array<DcmTagKey, DicomHeaderIndex::Count>;

// Sorted once, so that each element of a dataset finds its slot by a binary
// search.
const TagList &indexedTags()
{
    // Built on the first call. C++ runs the initialisation of a local static once even when
    // several threads arrive together, and the list is only read afterwards.
    static const TagList tags = [] {
        const DcmTagKey listed[] = {
            // What the study list shows.
            DCM_SpecificCharacterSet, DCM_SOPClassUID, DCM_SOPInstanceUID, DCM_StudyDate, DCM_SeriesDate,
            DCM_ContentDate, DCM_StudyTime, DCM_SeriesTime, DCM_ContentTime, DCM_AccessionNumber, DCM_Modality,
            DCM_InstitutionName, DCM_StudyDescription, DCM_SeriesDescription, DCM_PatientName, DCM_PatientID,
            DCM_PatientBirthDate, DCM_PatientSex, DCM_PatientAge, DCM_BodyPartExamined, DCM_StudyInstanceUID,
            DCM_SeriesInstanceUID, DCM_SeriesNumber, DCM_InstanceNumber, DCM_NumberOfFrames, DCM_Rows,
            DCM_Columns,
            // What an object's pixel description reads.
            DCM_ImageType, DCM_PerFrameFunctionalGroupsSequence, DCM_SharedFunctionalGroupsSequence,
            DCM_PixelSpacing, DCM_ImagerPixelSpacing, DCM_PixelAspectRatio, DCM_SliceThickness, DCM_SliceLocation,
            DCM_ImagePositionPatient, DCM_ImageOrientationPatient, DCM_FrameIncrementPointer, DCM_FrameTime,
            DCM_BitsAllocated,
            DCM_BitsStored, DCM_SamplesPerPixel, DCM_PixelData, DCM_PixelRepresentation,
            DCM_PhotometricInterpretation, DCM_RescaleIntercept, DCM_RescaleSlope, DCM_EchoTime,
            DCM_RepetitionTime, DCM_DiffusionBValue, DCM_ContrastBolusAgent, DCM_WindowCenter,
            DCM_WindowWidth, DCM_OverlayData, DCM_OverlayRows, DCM_OverlayColumns, DCM_ImageFrameOrigin,
            DCM_NumberOfFramesInOverlay, DCM_OverlayOrigin,
        };
        // A tag added to or taken from the listing needs Count changed in the header with it;
        // otherwise the copy below would overrun the array or leave places without a listed tag.
        static_assert(sizeof(listed) / sizeof(listed[0]) == DicomHeaderIndex::Count, "one slot per tag");
        TagList list;
        std::copy(std::begin(listed), std::end(listed), list.begin());
        // The place in this order is the slot number, so the listing above may stand in any order.
        // Both the binary search in slotOf() and the forward walk in the constructor depend on the
        // sorting.
        std::sort(list.begin(), list.end());
        return list;
    }();
    return tags;
}

} // namespace

int DicomHeaderIndex::slotOf(const DcmTagKey &tag)
{
    const TagList &tags = indexedTags();
    const auto found = std::lower_bound(tags.begin(), tags.end(), tag);
    // lower_bound gives the first tag not less than the one asked for, which may be a neighbour,
    // hence the test for equality. SOP Class UID (0008,0016) sorts after (0008,0005) and
    // (0008,0008) and so has slot 2; an unlisted tag gives -1.
    return found != tags.end() && *found == tag ? int(found - tags.begin()) : -1;
}

DicomHeaderIndex::DicomHeaderIndex(DcmItem *dataset) : m_dataset(dataset)
{
    // Without a dataset the slots all stay null, and element() answers null for any tag.
    if (!dataset)
        return;
    // Every child of an item is an element (a sequence is one too). The
    // first of a tag wins, as it does for DCMTK's search. An item keeps its
    // elements in ascending order, so the search for a slot goes on from
    // where the last ended; one out of order starts it again.
    const TagList &tags = indexedTags();
    int next = 0;
    DcmTagKey previous(0, 0);
    for (DcmObject *object = dataset->nextInContainer(nullptr); object; object = dataset->nextInContainer(object)) {
        const DcmTagKey tag = object->getTag();
        if (tag < previous)
            next = 0;
        previous = tag;
        // Slots passed over here stay null, which marks their attributes as missing. When
        // (0008,0005) is followed by (0008,0016), next goes from 0 to 2 and slot 1, Image Type,
        // stays empty.
        while (next < Count && tags[size_t(next)] < tag)
            ++next;
        // next stays where it is after a match, so a second element of the same tag meets a filled
        // slot and is passed over.
        if (next < Count && tags[size_t(next)] == tag && !m_elements[next])
            m_elements[next] = static_cast<DcmElement *>(object);
    }
}

namespace {

// As DCMTK's look-ups do, a number that cannot be read answers zero.
template <typename Value, typename Get> OFCondition numberOf(DcmElement *found, Value &value, Get get)
{
    // get writes straight into the caller's variable; the reset below keeps an older number there
    // from outliving a failed look-up.
    const OFCondition status = found ? get(found) : EC_TagNotFound;
    if (status.bad())
        value = 0;
    return status;
}

} // namespace

DcmElement *DicomHeaderIndex::element(const DcmTagKey &tag) const
{
    const int slot = slotOf(tag);
    // A null slot is a final answer: the constructor has already seen every top-level element, so
    // the dataset is not searched again.
    if (slot >= 0)
        return m_elements[slot];
    DcmElement *found = nullptr;
    // OFFalse keeps the search at the top level, as the index is, so that an attribute nested in a
    // sequence is not taken for the dataset's own.
    if (m_dataset && m_dataset->findAndGetElement(tag, found, OFFalse).good())
        return found;
    return nullptr;
}

OFCondition DicomHeaderIndex::findAndGetElement(const DcmTagKey &tag, DcmElement *&element) const
{
    // The parameter hides the method of the same name, hence this->.
    element = this->element(tag);
    return element ? EC_Normal : EC_TagNotFound;
}

OFCondition DicomHeaderIndex::findAndGetSequence(const DcmTagKey &tag, DcmSequenceOfItems *&sequence) const
{
    sequence = nullptr;
    DcmElement *found = element(tag);
    if (!found)
        return EC_TagNotFound;
    // The cast below holds for these two kinds only; DCMTK's pixel sequence class derives from its
    // sequence class.
    if (found->ident() != EVR_SQ && found->ident() != EVR_pixelSQ)
        return EC_InvalidVR;
    sequence = static_cast<DcmSequenceOfItems *>(found);
    return EC_Normal;
}

// Gives the one component at pos: for an Image Type of ORIGINAL\PRIMARY, pos 1 gives PRIMARY,
// where findAndGetOFStringArray gives the whole text with its backslash.
OFCondition DicomHeaderIndex::findAndGetOFString(const DcmTagKey &tag, OFString &value, unsigned long pos) const
{
    DcmElement *found = element(tag);
    const OFCondition status = found ? found->getOFString(value, pos) : EC_TagNotFound;
    if (status.bad())
        value.clear();
    return status;
}

OFCondition DicomHeaderIndex::findAndGetOFStringArray(const DcmTagKey &tag, OFString &value) const
{
    DcmElement *found = element(tag);
    const OFCondition status = found ? found->getOFStringArray(value) : EC_TagNotFound;
    if (status.bad())
        value.clear();
    return status;
}

OFCondition DicomHeaderIndex::findAndGetUint16(const DcmTagKey &tag, Uint16 &value, unsigned long pos) const
{
    return numberOf(element(tag), value, [&](DcmElement *found) { return found->getUint16(value, pos); });
}

OFCondition DicomHeaderIndex::findAndGetSint16(const DcmTagKey &tag, Sint16 &value, unsigned long pos) const
{
    return numberOf(element(tag), value, [&](DcmElement *found) { return found->getSint16(value, pos); });
}

OFCondition DicomHeaderIndex::findAndGetSint32(const DcmTagKey &tag, Sint32 &value, unsigned long pos) const
{
    return numberOf(element(tag), value, [&](DcmElement *found) { return found->getSint32(value, pos); });
}

// The element's own representation picks the getter, and the number is widened afterwards, so an
// SS of -1 arrives as -1 and a US of 65535 as 65535.
OFCondition DicomHeaderIndex::findAndGetLongInt(const DcmTagKey &tag, long int &value, unsigned long pos) const
{
    DcmElement *found = element(tag);
    OFCondition status = EC_TagNotFound;
    if (found) {
        // The value representations DCMTK's own look-up takes.
        switch (found->ident()) {
        case EVR_UL:
        case EVR_up: {
            Uint32 number = 0;
            status = found->getUint32(number, pos);
            value = long(number);
            break;
        }
        case EVR_SL:
        case EVR_IS: {
            Sint32 number = 0;
            status = found->getSint32(number, pos);
            value = long(number);
            break;
        }
        case EVR_US:
        case EVR_xs:
        case EVR_lt: {
            Uint16 number = 0;
            status = found->getUint16(number, pos);
            value = long(number);
            break;
        }
        case EVR_SS: {
            Sint16 number = 0;
            status = found->getSint16(number, pos);
            value = long(number);
            break;
        }
        // Other representations are refused even when their text is a number: Frame Time, a
        // decimal string, gives EC_IllegalCall and zero here and has to be read with
        // findAndGetFloat64.
        default:
            status = EC_IllegalCall;
            break;
        }
    }
    if (status.bad())
        value = 0;
    return status;
}

// Serves decimal strings as well as binary doubles, since DCMTK converts the text: a Pixel Spacing
// of 0.5\0.7 gives 0.7 at pos 1.
OFCondition DicomHeaderIndex::findAndGetFloat64(const DcmTagKey &tag, Float64 &value, unsigned long pos) const
{
    return numberOf(element(tag), value, [&](DcmElement *found) { return found->getFloat64(value, pos); });
}
