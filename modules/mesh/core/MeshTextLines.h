#pragma once

// Line reading and number scanning for the mesh text files, in the C locale
// whatever the process's LC_NUMERIC is.

#include <cstdint>
#include <cstdio>
#include <string>

#include <locale.h>

class QString;

// Makes the C locale this thread's locale while it lives.
class CLocaleScope
{
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope &) = delete;
    CLocaleScope &operator=(const CLocaleScope &) = delete;

private:
    locale_t m_previous = nullptr;
};

// Lines of a file opened for reading, without their line ends ("\n" or
// "\r\n"). A line longer than kMaxLineLength is read whole and reported too
// long, its first characters kept: never split in two.
class MeshTextReader
{
public:
    static constexpr size_t kMaxLineLength = 1023;

    explicit MeshTextReader(const QString &path);
    ~MeshTextReader();
    MeshTextReader(const MeshTextReader &) = delete;
    MeshTextReader &operator=(const MeshTextReader &) = delete;

    bool isOpen() const { return m_file != nullptr; }
    // False at the end of the file or on a read error (see failed()).
    bool next(std::string &line, bool &tooLong);
    bool failed() const { return m_failed; }

private:
    std::FILE *m_file = nullptr;
    bool m_failed = false;
};

// Scanning in the manner of sscanf's %d and %lf, which skip leading white
// space: each advances the cursor past what it read, or returns false with
// the cursor unchanged. An integer must fit 32 bits.
bool scanInt(const char *&cursor, int32_t &value);
bool scanDouble(const char *&cursor, double &value);
// The literal text, with no white space skipped before it.
bool scanLiteral(const char *&cursor, const char *text);
