/*
 * Cuts the XML text streamed into it into lines and folds the tail of a long run of pixel-item
 * lines into one summary line. Both stream entry points pass their characters through takes() to
 * append(), which gathers them in m_line until a line break; endLine() then copies the line to
 * m_text or merely counts it. writeUnlisted() puts a pending count into the text ahead of whatever
 * follows it. takeText() comes last: it flushes the count and the unfinished line, then moves the
 * text out.
 */
#include "PixelItemListing.h"

#include <new>

#include <cstring>

namespace {

bool startsWith(const std::string &line, const char *prefix)
{
    return line.compare(0, std::strlen(prefix), prefix) == 0;
}

bool isPixelItemLine(const std::string &line)
{
    static const char prefix[] = "<pixel-item";
    constexpr size_t length = sizeof prefix - 1;
    // The character after the name is compared too, so that a "pixel-items" line is not taken for
    // an item.
    return startsWith(line, prefix) && line.size() > length && (line[length] == ' ' || line[length] == '>');
}

// The value of the line's "len" attribute; false when it has none that
// reads as a number.
bool itemLength(const std::string &line, quint64 *length)
{
    static const char attribute[] = " len=\"";
    const size_t start = line.find(attribute);
    if (start == std::string::npos)
        return false;
    quint64 value = 0;
    size_t at = start + sizeof attribute - 1;
    const size_t first = at;
    // Nineteen digits always fit in 64 bits. A twentieth ends the loop short of the closing quote,
    // so the length counts as unreadable.
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9' && at - first < 19; ++at)
        value = value * 10 + quint64(line[at] - '0');
    if (at == first || at >= line.size() || line[at] != '"')
        return false;
    *length = value;
    return true;
}

} // namespace

PixelItemListing::PixelItemListing(const QByteArray &start) : m_text(start) {}

QByteArray PixelItemListing::takeText()
{
    if (m_ranOut)
        throw std::bad_alloc();
    writeUnlisted();
    m_text.append(m_line.data(), int(m_line.size()));
    m_line.clear();
    m_itemsInRun = 0;
    return std::move(m_text);
}

PixelItemListing::int_type PixelItemListing::overflow(int_type c)
{
    // An eof argument brings no character: success is answered and nothing taken.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    if (m_ranOut || (m_stopped && m_stopped()))
        return traits_type::eof();
    const char character = traits_type::to_char_type(c);
    return takes(&character, 1) ? c : traits_type::eof();
}

std::streamsize PixelItemListing::xsputn(const char *text, std::streamsize count)
{
    if (m_ranOut || (m_stopped && m_stopped()))
        return 0;
    if (count > 0 && !takes(text, size_t(count)))
        return 0;
    return count;
}

// The stream the writer holds would swallow the exception and go on with a
// text cut short, which would then parse as far as it got.
bool PixelItemListing::takes(const char *text, size_t count)
{
    try {
        append(text, count);
        return true;
    } catch (const std::bad_alloc &) {
        m_ranOut = true;
        return false;
    }
}

void PixelItemListing::append(const char *text, size_t count)
{
    const char *end = text + count;
    while (text < end) {
        const char *stop = static_cast<const char *>(std::memchr(text, '\n', size_t(end - text)));
        const char *lineEnd = stop ? stop : end;
        for (const char *at = text; at < lineEnd;) {
            const char *nul = static_cast<const char *>(std::memchr(at, '\0', size_t(lineEnd - at)));
            const char *runEnd = nul ? nul : lineEnd;
            m_line.append(at, size_t(runEnd - at));
            at = nul ? nul + 1 : lineEnd;
        }
        // The rest waits in m_line for the next call, since a line may arrive in pieces.
        if (!stop)
            return;
        endLine();
        text = stop + 1;
    }
}

void PixelItemListing::endLine()
{
    quint64 length = 0;
    if (!isPixelItemLine(m_line)) {
        writeUnlisted();
        m_itemsInRun = 0;
    } else if (++m_itemsInRun > ListedItems && itemLength(m_line, &length)) {
        ++m_unlisted;
        m_unlistedBytes += length;
        m_line.clear();
        return;
    } else {
        writeUnlisted();
    }
    m_line += '\n';
    m_text.append(m_line.data(), int(m_line.size()));
    m_line.clear();
}

void PixelItemListing::writeUnlisted()
{
    if (m_unlisted == 0)
        return;
    const QByteArray count = QByteArray::number(m_unlisted);
    const QByteArray bytes = QByteArray::number(m_unlistedBytes);
    // Two items of 10 and 20 bytes give card 2, len 30 and "2 more fragments, 30 bytes in all".
    m_text += "<pixel-items card=\"" + count + "\" len=\"" + bytes + "\">" + count
              + (m_unlisted == 1 ? " more fragment, " : " more fragments, ") + bytes
              + " bytes in all, not listed one by one</pixel-items>\n";
    m_unlisted = 0;
    m_unlistedBytes = 0;
}
