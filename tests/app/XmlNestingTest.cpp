#include "XmlNesting.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDomDocument>
#include <QTextCodec>
#include <QXmlStreamReader>

namespace {

struct Nesting
{
    bool within;
    XmlNesting::Excess excess;
    qint64 line;
    qint64 column;
    qint64 position;
};

Nesting measure(QByteArray bytes, int maxDepth, int maxAttributes = XmlNesting::MaxAttributes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(5);
    Nesting result{true, XmlNesting::Excess::None, -1, -1, -1};
    result.excess = XmlNesting::measure(&buffer, &result.line, &result.column, maxDepth, maxAttributes);
    result.within = result.excess == XmlNesting::Excess::None;
    result.position = buffer.pos();
    return result;
}

// " a0" to " a<n - 1>", each followed by the assignment given.
QByteArray namedAttributes(int n, const char *assignment)
{
    QByteArray text;
    for (int i = 0; i < n; ++i)
        text += " a" + QByteArray::number(i) + assignment;
    return text;
}

// The most attributes an element of the document has as Qt's readers give
// them: the DOM parser expands entities with markup, the streaming reader
// adds the defaults of attribute list declarations.
int attributesAsRead(const QByteArray &bytes)
{
    int most = 0;
    QDomDocument document;
    document.setContent(bytes);
    const QDomNodeList all = document.elementsByTagName(QStringLiteral("*"));
    for (int i = 0; i < all.size(); ++i)
        most = qMax(most, all.at(i).attributes().count());
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement)
            most = qMax(most, int(xml.attributes().size()));
    }
    return most;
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
        // The empty elements of the innermost body lie `depth` levels deep.
        const QByteArray bytes = doctype + "<p:root x=\"1\">" + body + nested("<a>" + body, "</a>", depth - 2)
            + "</p:root>";
        EXPECT_EQ(measure(bytes, 3).within, depth <= 3);
    }
}

// Every way the markup gives one element its attributes is counted up to the
// bound, before any Qt reader sees the file; what only looks like an
// attribute is not.
TEST(XmlNestingTest, AttributesOfOneElementAreBounded)
{
    using Form = QByteArray (*)(int);
    const struct
    {
        const char *name;
        Form form;
        bool readable;    // a Qt reader gives the element these attributes
        int column;       // where the refusal points on line 2; -1: anywhere
    } forms[] = {
        {"in the tag", [](int n) {
             return "<?xml version=\"1.0\"?><root>\n  <r" + namedAttributes(n, "=\"1\"") + "/></root>";
         }, true, 2},
        {"in the tag, in UTF-7", [](int n) {
             return "<?xml version='1.0' encoding='UTF-7'?><root>\n  <r" + namedAttributes(n, "+AD0-'1'")
                 + "/></root>";
         }, true, 2},
        {"in a tag left open", [](int n) { return "<root>\n  <r" + namedAttributes(n, " = '1'"); }, false, 2},
        {"as defaults of attribute list declarations", [](int n) {
             QByteArray doctype = "<!DOCTYPE root [\n  <!-- <!ATTLIST r x CDATA '1'> -->";
             for (int i = 0; i < n; i += 2)
                 doctype += "<!ATTLIST r a" + QByteArray::number(i) + " CDATA '1'" +
                            (i + 1 < n ? " b" + QByteArray::number(i) + " (x|y) #FIXED \"x\"" : "") + ">";
             return doctype + "<!ATTLIST r c CDATA #IMPLIED>]>\n<root>\n  <r/></root>";
         }, true, -1},
        {"in an entity's text", [](int n) {
             QByteArray tag = "<r";
             for (int i = 0; i < n; ++i)
                 tag += " a" + QByteArray::number(i) + (i % 2 ? "=" : "&#61;") + "'1'";
             return "<!DOCTYPE root [\n  <!ENTITY e \"" + tag + "/>\">]>\n<root>&e;</root>";
         }, true, 2},
    };
    for (const auto &form : forms) {
        SCOPED_TRACE(form.name);
        for (const int count : {8, 9}) {
            const QByteArray bytes = form.form(count);
            if (form.readable) {
                EXPECT_EQ(attributesAsRead(bytes), count);
            }
            const Nesting measured = measure(bytes, 256, 8);
            EXPECT_EQ(measured.excess,
                      count <= 8 ? XmlNesting::Excess::None : XmlNesting::Excess::Attributes) << count;
            EXPECT_EQ(measured.position, 0);
            if (count > 8) {
                EXPECT_EQ(measured.line, 2);
                if (form.column >= 0) {
                    EXPECT_EQ(measured.column, form.column);
                }
            }
        }
    }

    // Quoted values, end tags, comments, other elements' declarations and
    // a declaration's own text hold no attributes of r.
    const QByteArray lookalikes = "<!DOCTYPE root [<!ATTLIST q a CDATA '1' b CDATA '2'>"
                                  "<!ATTLIST s a CDATA '1' b CDATA '2'><!-- = = = ' --><!ENTITY e \"a=b\">]>"
                                  "<root><r x=\"a=b=c\" y='=>='>&e;</r x= y= z=></root>";
    EXPECT_TRUE(measure(lookalikes, 256, 2).within);

    // A file of 2.3 MB with 200 000 attributes on one element, once minutes
    // of work, is refused.
    EXPECT_EQ(measure("<root" + namedAttributes(200000, "=\"\"") + "/>", XmlNesting::MaxDepth).excess,
              XmlNesting::Excess::Attributes);
    EXPECT_EQ(XmlNesting::describe(XmlNesting::Excess::Attributes),
              QStringLiteral("too many attributes on one element"));
}
