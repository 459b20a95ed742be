#include "XmlNesting.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDomDocument>
#include <QTextCodec>

namespace {

struct Nesting
{
    bool within;
    qint64 line;
    qint64 column;
    qint64 position;
};

Nesting measure(QByteArray bytes, int maxDepth)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(5);
    Nesting result{true, -1, -1, -1};
    result.within = XmlNesting::isWithinDepth(&buffer, maxDepth, &result.line, &result.column);
    result.position = buffer.pos();
    return result;
}

QByteArray nested(const QByteArray &open, const QByteArray &close, int depth)
{
    return open.repeated(depth) + close.repeated(depth);
}

} // namespace

// Files the streaming reader stops on early but the DOM parser (namespace
// processing off) reads whole: their depth still counts.
TEST(XmlNestingTest, FilesTheStreamingReaderRefusesAreStillMeasured)
{
    const struct
    {
        const char *name;
        QByteArray head;
        QByteArray open;
        QByteArray close;
        QByteArray tail;
        const char *encoding;
        bool byteOrderMark;
    } forms[] = {
        {"undeclared prefix", "<p:root>", "<p:a>", "</p:a>", "</p:root>", "UTF-8", false},
        {"repeated attribute", "<root x=\"1\" x=\"2\">", "<a>", "</a>", "</root>", "UTF-8", false},
        {"XML 1.1", "<?xml version=\"1.1\"?>\n<root>", "<a>", "</a>", "</root>", "UTF-8", false},
        {"UTF-16 with a byte order mark", "<p:root>", "<p:a>", "</p:a>", "</p:root>", "UTF-16", true},
        {"UTF-16LE without one", "<p:root>", "<p:a>", "</p:a>", "</p:root>", "UTF-16LE", false},
        {"UTF-16BE without one", "<p:root>", "<p:a>", "</p:a>", "</p:root>", "UTF-16BE", false},
    };
    for (const auto &form : forms) {
        SCOPED_TRACE(form.name);
        for (const int depth : {9, 10, 11}) {
            const QString text = QString::fromLatin1(form.head + nested(form.open, form.close, depth - 1) + form.tail);
            QByteArray bytes = QTextCodec::codecForName(form.encoding)->fromUnicode(text);
            // Qt's UTF-16 encoders begin with the mark whichever byte order.
            if (!form.byteOrderMark && (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")))
                bytes.remove(0, 2);
            QDomDocument document;
            ASSERT_TRUE(document.setContent(bytes)) << "the DOM reads this form";
            const Nesting nesting = measure(bytes, 10);
            EXPECT_EQ(nesting.within, depth <= 10) << depth;
            EXPECT_EQ(nesting.position, 0);
        }
    }
    const Nesting deep = measure("<p:root>\n  " + nested("<p:a>", "</p:a>", 30000) + "</p:root>", 256);
    EXPECT_FALSE(deep.within);
    EXPECT_EQ(deep.line, 2);
    EXPECT_EQ(deep.column, 2 + 255 * 5);
}

// What the tag count must not take for elements.
TEST(XmlNestingTest, TagCountSkipsWhatIsNotAnElement)
{
    const QByteArray body = "<!-- <a> <b> -->"
                            "<![CDATA[<a><b><c>]]>"
                            "<?pi <a><b>?>"
                            "<e attribute=\"<a>\" other='x>y'/>"
                            "<f/>";
    const QByteArray doctype = "<!DOCTYPE p:root [\n"
                               "  <!ENTITY e \"<a>\">\n"
                               "  <!-- ] > ' -->\n"
                               "  <!ELEMENT p:root ANY>\n"
                               "]>\n";
    for (const int depth : {3, 4}) {
        SCOPED_TRACE(depth);
        // The prefix sends the file to the tag count.
        const QByteArray bytes = doctype + "<p:root x=\"1\">" + body + nested("<a>" + body, "</a>", depth - 1)
            + "</p:root>";
        EXPECT_EQ(measure(bytes, 3).within, depth <= 3);
    }
}
