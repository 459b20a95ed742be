#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <streambuf>
#include <string>

// Collects DCMTK's XML text of a loaded file as it is written, one line at a
// time (DCMTK writes every node on a line of its own, and escapes line
// breaks in values). Encapsulated Pixel Data gives a "pixel-item" line per
// item, however small: a file of a million empty fragments (8 MB) would make
// a million lines, DOM nodes and tree rows, gigabytes of them. So a sequence
// keeps the lines of its first ListedItems items; the items after them are
// counted, their lengths added up, and one "pixel-items" line stands for them
// where the run ends, with "card" the number of items, "len" their value
// bytes in all and a sentence saying both. NUL bytes, which values may carry
// as padding and no XML text may hold, are left out.
class PixelItemListing : public std::streambuf
{
public:
    // The offset table and 100 000 fragments: more than real files hold.
    static constexpr qint64 ListedItems = 100001;

    explicit PixelItemListing(const QByteArray &start);

    // The collected text, a line not ended by a line break included. Throws
    // std::bad_alloc when memory ran out while the text was taken.
    QByteArray takeText();
    // Once `stopped` answers true, nothing more is taken: the writer's stream
    // goes bad, and its writes cost no more than its walk.
    void setStopCheck(std::function<bool()> stopped) { m_stopped = std::move(stopped); }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char *text, std::streamsize count) override;

private:
    bool takes(const char *text, size_t count);
    void append(const char *text, size_t count);
    void endLine();
    void writeUnlisted();

    QByteArray m_text;
    std::string m_line;
    std::function<bool()> m_stopped;
    bool m_ranOut = false;
    // Pixel-item lines in a row so far, listed or not.
    qint64 m_itemsInRun = 0;
    qint64 m_unlisted = 0;
    quint64 m_unlistedBytes = 0;
};
