/*
 * Reads text lines through C stdio and scans numbers from them with a cursor that moves only on
 * success. Floating-point scanning uses one shared C locale object, which CLocaleScope can also
 * install for the current thread.
 */
#include "MeshTextLines.h"

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <stdlib.h>

namespace {

// Created on first use and kept for the life of the process. It is null if newlocale fails, in
// which case the scope leaves the thread's locale alone.
locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return locale;
}

} // namespace

CLocaleScope::CLocaleScope()
{
    if (cLocale())
        m_previous = uselocale(cLocale());
}

CLocaleScope::~CLocaleScope()
{
    if (m_previous)
        uselocale(m_previous);
}

MeshTextReader::MeshTextReader(const QString &path)
{
    m_file = std::fopen(QFile::encodeName(path).constData(), "rb");
}

MeshTextReader::~MeshTextReader()
{
    if (m_file)
        std::fclose(m_file);
}

bool MeshTextReader::next(std::string &line, bool &tooLong)
{
    line.clear();
    tooLong = false;
    if (!m_file)
        return false;
    int c = getc_unlocked(m_file);
    if (c == EOF) {
        m_failed = std::ferror(m_file) != 0;
        return false;
    }
    size_t length = 0;
    int last = 0;
    for (; c != EOF && c != '\n'; c = getc_unlocked(m_file)) {
        // One character beyond the limit is kept, so that 1023 characters plus "\r" can lose the
        // "\r" and still count as a whole line.
        if (length < kMaxLineLength + 1)
            line.push_back((char)c);
        ++length;
        last = c;
    }
    // A read error discards the line begun, whereas a last line without a newline is still
    // returned.
    if (c == EOF && std::ferror(m_file)) {
        m_failed = true;
        return false;
    }
    if (last == '\r') {
        --length;
        if (line.size() > length)
            line.pop_back();
    }
    if (length > kMaxLineLength) {
        tooLong = true;
        line.resize(kMaxLineLength);
    }
    return true;
}

bool scanInt(const char *&cursor, int32_t &value)
{
    char *end = nullptr;
    // strtoll sets errno on overflow but does not reset it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    const long long read = std::strtoll(cursor, &end, 10);
    if (end == cursor || errno == ERANGE || read < INT32_MIN || read > INT32_MAX)
        return false;
    value = (int32_t)read;
    cursor = end;
    return true;
}

bool scanDouble(const char *&cursor, double &value)
{
    char *end = nullptr;
    const double read = strtod_l(cursor, &end, cLocale());
    // Only a missing number fails; 1e999 reads as infinity, so callers needing finite values must
    // test for them.
    if (end == cursor)
        return false;
    value = read;
    cursor = end;
    return true;
}

bool scanLiteral(const char *&cursor, const char *text)
{
    const size_t length = std::strlen(text);
    if (std::strncmp(cursor, text, length) != 0)
        return false;
    cursor += length;
    return true;
}
