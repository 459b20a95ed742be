#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcitem.h>

class DcmElement;
class DcmSequenceOfItems;

// The top-level elements of a dataset that a scan and an object's header
// read, found in one pass. DCMTK walks the element list from its start for
// every look-up, to its end for an attribute the file lacks; a header is
// asked for some 60 of them.
//
// The getters answer as DcmItem's findAndGet functions do without searching
// into sequences: the same conditions (EC_TagNotFound for a missing
// attribute), the same value on failure. A tag outside the indexed set is
// looked up in the dataset. The dataset must not change while the index
// is in use.
class DicomHeaderIndex
{
public:
    explicit DicomHeaderIndex(DcmItem *dataset);

    DcmItem *dataset() const { return m_dataset; }
    // Null when the attribute is missing.
    DcmElement *element(const DcmTagKey &tag) const;

    OFCondition findAndGetElement(const DcmTagKey &tag, DcmElement *&element) const;
    // Null, EC_InvalidVR, for an attribute that is not a sequence.
    OFCondition findAndGetSequence(const DcmTagKey &tag, DcmSequenceOfItems *&sequence) const;
    OFCondition findAndGetOFString(const DcmTagKey &tag, OFString &value, unsigned long pos = 0) const;
    OFCondition findAndGetOFStringArray(const DcmTagKey &tag, OFString &value) const;
    OFCondition findAndGetUint16(const DcmTagKey &tag, Uint16 &value, unsigned long pos = 0) const;
    OFCondition findAndGetSint16(const DcmTagKey &tag, Sint16 &value, unsigned long pos = 0) const;
    OFCondition findAndGetSint32(const DcmTagKey &tag, Sint32 &value, unsigned long pos = 0) const;
    OFCondition findAndGetLongInt(const DcmTagKey &tag, long int &value, unsigned long pos = 0) const;
    OFCondition findAndGetFloat64(const DcmTagKey &tag, Float64 &value, unsigned long pos = 0) const;

    static constexpr int Count = 59;

private:
    static int slotOf(const DcmTagKey &tag);

    DcmItem *m_dataset;
    DcmElement *m_elements[Count] = {};
};
