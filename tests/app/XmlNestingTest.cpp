#include "NamespaceHeavyXml.h"
#include "XmlNesting.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QTextCodec>
#include <QXmlStreamReader>

#include <climits>

namespace {

struct Nesting
{
    bool within;
    XmlNesting::Excess excess;
    qint64 line;
    qint64 column;
    qint64 position;
};

Nesting measure(QByteArray bytes, int maxDepth, int maxAttributes = XmlNesting::MaxAttributes,
                int maxDeclarations = XmlNesting::MaxDeclarations)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    buffer.seek(5);
    Nesting result{true, XmlNesting::Excess::None, -1, -1, -1};
    result.excess =
        XmlNesting::measure(&buffer, &result.line, &result.column, maxDepth, maxAttributes, maxDeclarations);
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

// The levels of elements at and below node.
int levelsBelow(const QDomNode &node)
{
    int deepest = 0;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
        deepest = qMax(deepest, levelsBelow(child));
    return node.isElement() ? deepest + 1 : deepest;
}

// The deepest level of an element of the document as Qt's readers give it:
// both expand entities with markup, the DOM parser also parameter entities
// in an entity's text.
int depthAsRead(const QByteArray &bytes)
{
    QDomDocument document;
    document.setContent(bytes);
    int deepest = levelsBelow(document);
    QXmlStreamReader xml(bytes);
    xml.setNamespaceProcessing(false);
    int depth = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement)
            deepest = qMax(deepest, ++depth);
        else if (token == QXmlStreamReader::EndElement)
            --depth;
    }
    return deepest;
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

// A refusal at the file's first character is at line 1, column 0, however
// many lines follow.
TEST(XmlNestingTest, ARefusalAtTheFirstCharacterIsAtItsStart)
{
    const Nesting wide =
        measure("<r" + namedAttributes(XmlNesting::MaxAttributes + 1, "=\"\"") + "/>\n<!--\n\n-->\n", 256);
    EXPECT_FALSE(wide.within);
    EXPECT_EQ(wide.line, 1);
    EXPECT_EQ(wide.column, 0);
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

// The elements an entity's text gives where it is used lie as deep as the
// readers expand them; its "=" signs and character references outside its
// tags are no attributes, whether it is used or not.
TEST(XmlNestingTest, EntityTextsAreMeasuredAsTheReadersExpandThem)
{
    const struct
    {
        const char *name;
        QByteArray declarations;
        int depth;    // of the elements the entity e gives
    } forms[] = {
        {"elements", "<!ENTITY e \"<a><a><a/></a></a>\">", 3},
        {"elements as character references", "<!ENTITY e \"&#60;a&#62;&#x3C;a/&#x3e;&#60;/a>\">", 2},
        {"an entity used in an entity", "<!ENTITY e \"<a>&f;</a>\"><!ENTITY f \"<a><a/></a>\">", 3},
        {"a parameter entity in an entity's text", "<!ENTITY % p \"<a><a/></a>\"><!ENTITY e \"<a>%p;</a>\">", 3},
        {"an entity a parameter entity declares",
         "<!ENTITY % p \"<!ENTITY e &#34;<a><a/></a>&#34;>\"> %p;", 2},
        {"equals signs", "<!ENTITY e \"" + QByteArray("a=b ").repeated(20) + "\">", 0},
        {"character references to equals signs", "<!ENTITY e \"" + QByteArray("&#61;&#38;#61;").repeated(20) + "\">", 0},
        {"elements of few attributes", "<!ENTITY e \"" + QByteArray("<a x='1' y='2'/>").repeated(20) + "\">", 1},
        {"a parameter entity of equals signs", "<!ENTITY % p \"" + QByteArray("a=b ").repeated(20)
             + "\"><!ENTITY e \"<a/>\">", 1},
    };
    for (const auto &form : forms) {
        SCOPED_TRACE(form.name);
        for (const int levels : {10, 11}) {
            for (const bool used : {true, false}) {
                // The reference lies inside the root and enough elements
                // around it that its elements reach `levels`.
                const int around = qMax(0, levels - 1 - form.depth);
                const QByteArray bytes = "<!DOCTYPE r [" + form.declarations + "]>\n<r>"
                                         + nested("<b>", "</b>", around).insert(around * 3, used ? "&e;" : "")
                                         + "</r>";
                const int deepest = depthAsRead(bytes);
                ASSERT_EQ(deepest, used ? qMax(1 + around + form.depth, 1 + around) : 1 + around)
                    << "the readers expand the entity: " << bytes.toStdString();
                ASSERT_LE(attributesAsRead(bytes), 2);
                const Nesting measured = measure(bytes, 10, 8);
                EXPECT_EQ(measured.within, deepest <= 10) << levels << (used ? " used" : " unused");
                if (!measured.within) {
                    EXPECT_EQ(measured.excess, XmlNesting::Excess::Depth);
                    EXPECT_EQ(measured.line, 2);
                }
            }
        }
    }
}

// What Qt's streaming reader does by the product of two counts of the file
// (defaults of attribute list declarations looked up per element) and what
// a recursive walk does by the length of a chain of entities, and a prefix
// looked up through every namespace declaration in scope: the pre-scan takes
// time by the size of the file.
TEST(XmlNestingTest, EveryConstructIsMeasuredInLinearTime)
{
    const struct
    {
        const char *name;
        QByteArray (*file)();
    } files[] = {
        {"attribute list declarations of 50 000 names, then 50 000 elements", [] {
             QByteArray text = "<!DOCTYPE r [";
             for (int i = 0; i < 50000; ++i)
                 text += "<!ATTLIST e" + QByteArray::number(i) + " a CDATA '1'>";
             return text + "]>\n<r>" + QByteArray("<a/>").repeated(50000) + "</r>";
         }},
        {"a chain of 100 000 entities", [] {
             QByteArray text = "<!DOCTYPE r [<!ENTITY e0 \"<a/>\">";
             for (int i = 1; i < 100000; ++i)
                 text += "<!ENTITY e" + QByteArray::number(i) + " \"&e" + QByteArray::number(i - 1) + ";\">";
             return text + "]>\n<r>&e99999;</r>";
         }},
        {"namespace declarations, 256 in scope at each of 250 levels", [] {
             return namespaceHeavyXml("Settings", 1600000);
         }},
    };
    for (const auto &file : files) {
        SCOPED_TRACE(file.name);
        const QByteArray bytes = file.file();
        QElapsedTimer timer;
        timer.start();
        // Past the bound of declarations, which the readers need.
        EXPECT_TRUE(measure(bytes, XmlNesting::MaxDepth, XmlNesting::MaxAttributes, INT_MAX).within);
        // Only guards a hang: the first and the last took fifteen seconds.
        EXPECT_LT(timer.elapsed(), 5000);
    }
}

// Qt's readers bound what one entity expands to, not how often it is used:
// the text the references of the document give, all told, is bounded by the
// file's size, wherever the references stand and however they are chained.
TEST(XmlNestingTest, EntityExpansionIsBounded)
{
    // 64 uses of an entity of 16 Ki characters give exactly MinExpansion,
    // far more than 16 times the file; a use inside an entity's text counts
    // one more.
    const QByteArray entity = "<!ENTITY e \"" + QByteArray(16384, 'x') + "\">";
    const struct
    {
        const char *name;
        QByteArray (*file)(const QByteArray &entity, int uses);
        int within;    // the most uses measured within the bound
    } forms[] = {
        {"in the text", [](const QByteArray &entity, int uses) {
             return "<!DOCTYPE r [" + entity + "]>\n<r>" + QByteArray("&e;").repeated(uses) + "</r>";
         }, 64},
        {"in an attribute value", [](const QByteArray &entity, int uses) {
             return "<!DOCTYPE r [" + entity + "]>\n<r a='" + QByteArray("&e;").repeated(uses) + "'/>";
         }, 64},
        {"in an attribute value of a tag left open", [](const QByteArray &entity, int uses) {
             return "<!DOCTYPE r [" + entity + "]>\n<r a='" + QByteArray("&e;").repeated(uses) + "'";
         }, 64},
        {"in the text of an entity used once", [](const QByteArray &entity, int uses) {
             return "<!DOCTYPE r [<!ENTITY f \"" + QByteArray("&e;").repeated(uses) + "\">" + entity
                    + "]>\n<r>&f;</r>";
         }, 63},
        {"in an attribute value in the text of an entity used once", [](const QByteArray &entity, int uses) {
             return "<!DOCTYPE r [" + entity + "<!ENTITY f \"<a b='" + QByteArray("&e;").repeated(uses)
                    + "'/>\">]>\n<r>&f;</r>";
         }, 63},
    };
    for (const auto &form : forms) {
        SCOPED_TRACE(form.name);
        for (const int uses : {form.within, form.within + 1, 100000}) {
            const Nesting measured = measure(form.file(entity, uses), XmlNesting::MaxDepth);
            EXPECT_EQ(measured.excess, uses <= form.within ? XmlNesting::Excess::None : XmlNesting::Excess::Expansion)
                << uses;
            EXPECT_EQ(measured.position, 0);
            if (!measured.within) {
                EXPECT_EQ(measured.line, 2);
            }
        }
    }

    // Past MinExpansion the bound grows with the file: a short entity used
    // often expands to a few times the file, a longer one to more than
    // sixteen times.
    // References to an empty entity expand to nothing but cost the parser
    // time by their count: used often, their entity is refused too.
    const QByteArray empty = "<!DOCTYPE r [<!ENTITY n ''><!ENTITY e \"" + QByteArray("&n;").repeated(30000)
                             + "\">]>\n<r>" + QByteArray("&e;").repeated(30000) + "</r>";
    EXPECT_EQ(measure(empty, XmlNesting::MaxDepth).excess, XmlNesting::Excess::Expansion);
    const QByteArray often = "<!DOCTYPE r [<!ENTITY e \"0123456789\">]>\n<r>" + QByteArray("&e;").repeated(200000) + "</r>";
    EXPECT_TRUE(measure(often, XmlNesting::MaxDepth).within);
    const QByteArray longer = "<!DOCTYPE r [<!ENTITY e \"" + QByteArray(100, 'x') + "\">]>\n<r>"
                              + QByteArray("&e;").repeated(100000) + "</r>";
    const Nesting refused = measure(longer, XmlNesting::MaxDepth);
    EXPECT_EQ(refused.excess, XmlNesting::Excess::Expansion);
    // At the reference that goes past 16 times the file's characters.
    const qint64 bound = qint64(longer.size()) * XmlNesting::ExpansionPerCharacter;
    EXPECT_EQ(refused.line, 2);
    EXPECT_EQ(refused.column, 3 + 3 * (bound / 100));
    EXPECT_EQ(XmlNesting::describe(XmlNesting::Excess::Expansion),
              QStringLiteral("entity references expand to too much text"));
}

// Qt's readers take time by the square of the entities or the element names
// with attribute lists a document type declares, however it declares them.
TEST(XmlNestingTest, DeclarationsOfTheDocumentTypeAreBounded)
{
    const struct
    {
        const char *name;
        QByteArray (*declaration)(int i);
    } forms[] = {
        {"entities", [](int i) { return "<!ENTITY e" + QByteArray::number(i) + " 'v'>"; }},
        {"attribute lists", [](int i) { return "<!ATTLIST e" + QByteArray::number(i) + " a CDATA '1'>"; }},
        {"both", [](int i) {
             return (i % 2 ? "<!ENTITY e" : "<!ATTLIST e") + QByteArray::number(i) + (i % 2 ? " 'v'>" : " a CDATA #IMPLIED>");
         }},
    };
    for (const auto &form : forms) {
        SCOPED_TRACE(form.name);
        for (const int count : {XmlNesting::MaxDeclarations, XmlNesting::MaxDeclarations + 1, 30000}) {
            QByteArray declarations;
            for (int i = 0; i < count; ++i)
                declarations += form.declaration(i);
            for (const bool inParameterEntity : {false, true}) {
                const QByteArray subset = inParameterEntity ? "<!ENTITY % p \"" + declarations + "\">\n%p;"
                                                            : "\n" + declarations;
                const Nesting measured = measure("<!DOCTYPE r [" + subset + "]>\n<r/>", XmlNesting::MaxDepth);
                // The parameter entity's own declaration counts too.
                const bool within = count + (inParameterEntity ? 1 : 0) <= XmlNesting::MaxDeclarations;
                EXPECT_EQ(measured.excess, within ? XmlNesting::Excess::None : XmlNesting::Excess::Declarations)
                    << count << (inParameterEntity ? " in a parameter entity" : "");
                if (!within) {
                    EXPECT_EQ(measured.line, 2);
                }
            }
        }
    }
    EXPECT_EQ(XmlNesting::describe(XmlNesting::Excess::Declarations),
              QStringLiteral("too many declarations in the document type"));
}
