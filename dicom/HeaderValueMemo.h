#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofstring.h>

// What one attribute's stored text became, for the headers one thread reads
// one after another. The files of a series repeat most of their patient's,
// study's and series' texts: while the bytes (and the context they were
// read in, a character set say) are those of the last header, the last
// value is handed on, for a QString shared rather than decoded and
// allocated again, so the records of a series also hold one copy of it.
//
// The look-up fills bytes(); value() then answers for them. Both buffers
// are kept, so their capacity serves every header after the first.
template <typename Value>
class HeaderValueMemo
{
public:
    OFString &bytes() { return m_next; }

    // make(found, bytes) is called only for bytes unlike the last ones;
    // found is false for an attribute the header lacks.
    template <typename Make>
    const Value &value(bool found, const void *context, Make make)
    {
        if (!m_valid || found != m_found || context != m_context || m_next != m_last) {
            m_value = make(found, m_next);
            m_found = found;
            m_context = context;
            m_valid = true;
            m_last.swap(m_next);
        }
        return m_value;
    }

private:
    OFString m_next;
    OFString m_last;
    bool m_found = false;
    bool m_valid = false;
    const void *m_context = nullptr;
    Value m_value{};
};
