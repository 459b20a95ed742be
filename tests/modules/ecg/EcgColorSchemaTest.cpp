/*
 * Writes small XML files to a temporary folder, loads them as ECG colour schemas and checks the
 * resulting list, then saves that list and loads it back. The loaded schemas live in one list
 * behind free functions, so it outlasts a test and a successful load replaces it whole. For that
 * reason the tests load a known file before they look anything up.
 */
#include "EcgColorSchema.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Returns the path so that a call can sit inside loadColorSchemas(). The QFile closes as it leaves
// scope, which flushes the text before the loader opens the file.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    return path;
}

// Dark stands before Classic here while the tests expect Classic first, which shows that the list
// is ordered by name and not by place in the file.
const char kTwoSchemas[] = R"(<?xml version="1.0"?>
<ecg_color_schema_list>
  <schema name="Dark">
    <common_graphic_color r="0" g="255" b="0"/>
    <inteval_bounds_color r="255" g="0" b="0"/>
  </schema>
  <schema name="Classic">
    <background_color r="255" g="255"/>
    <section_paper_color r="1" g="2" b="3"/>
    <section_paper_color r="9" g="9" b="9"/>
    <interval_bounds_color r="1" g="1" b="1"/>
    <legend_text_color r="x" g="300" b="0"/>
    <common_graphic_color r="10" g="20" b="30"/>
  </schema>
</ecg_color_schema_list>)";

} // namespace

TEST(EcgColorSchemaFile, ReadsSchemasAsWritten)
{
    QTemporaryDir dir;
    // A root without schemas is a successful load of an empty list, not a failure.
    ASSERT_TRUE(loadColorSchemas(writeFile(dir, "empty.xml", "<ecg_color_schema_list/>")));
    EXPECT_TRUE(colorSchemaNames().isEmpty());

    ASSERT_TRUE(loadColorSchemas(writeFile(dir, "two.xml", kTwoSchemas)));
    EXPECT_EQ(colorSchemaNames(), QStringList({"Classic", "Dark"}));
    const EcgColorSchema *classic = colorSchemaByName("Classic");
    ASSERT_TRUE(classic);
    EXPECT_EQ(classic->backgroundColor(), QColor(255, 255, 0));        // no "b": 0
    EXPECT_EQ(classic->sectionPaperColor(), QColor(1, 2, 3));          // the first element only
    EXPECT_FALSE(classic->intervalBoundsColor().isValid());            // only the file's spelling
    EXPECT_FALSE(classic->legendTextColor().isValid());                // 300 is out of range
    EXPECT_EQ(classic->commonGraphicColor(), QColor(10, 20, 30));      // any order
    const EcgColorSchema *dark = colorSchemaByName("Dark");
    ASSERT_TRUE(dark);
    EXPECT_EQ(dark->intervalBoundsColor(), QColor(Qt::red));
    EXPECT_FALSE(dark->backgroundColor().isValid());
    // Names match by case, and an unknown name gives null, so a result has to be tested before
    // use.
    EXPECT_EQ(colorSchemaByName("dark"), nullptr);

    // Another root name, a nameless schema, a later duplicate, nested schemas.
    ASSERT_TRUE(loadColorSchemas(writeFile(dir, "other.xml", R"(<list>
      <schema><background_color r="1" g="1" b="1"/></schema>
      <schema name="A"><background_color r="1" g="0" b="0"/></schema>
      <schema name="A"><background_color r="2" g="0" b="0"/><schema name="B"/></schema>
    </list>)")));
    // The root's name does not matter, a schema without a name is kept under the empty string, and
    // B is not listed because it sits inside another schema.
    EXPECT_EQ(colorSchemaNames(), QStringList({"", "A"}));
    // The later A replaces the earlier one, so red is 2 and not 1.
    EXPECT_EQ(colorSchemaByName("A")->backgroundColor(), QColor(2, 0, 0));
}

// A file that cannot be read leaves the list as it was.
TEST(EcgColorSchemaFile, BadFilesKeepTheList)
{
    QTemporaryDir dir;
    ASSERT_TRUE(loadColorSchemas(writeFile(dir, "two.xml", kTwoSchemas)));
    const QByteArray whole(kTwoSchemas);
    // The files are written while this array is initialised, before the first load in the loop.
    const struct { const char *name; QString path; } cases[] = {
        {"missing", dir.filePath("none.xml")},
        {"a folder", dir.path()},
        {"0 bytes", writeFile(dir, "zero.xml", "")},
        {"truncated", writeFile(dir, "cut.xml", whole.left(whole.size() / 2))},
        {"not XML", writeFile(dir, "text.xml", "schema name=Dark")},
        // Deep enough to overflow the stack inside Qt's DOM parser.
        {"deeply nested", writeFile(dir, "deep.xml",
                                    "<ecg_color_schema_list>" + QByteArray("<schema>").repeated(25000)
                                        + QByteArray("</schema>").repeated(25000) + "</ecg_color_schema_list>")},
        // Qt's parsers take time by the square of an element's attributes.
        {"1000 attributes on one element", writeFile(dir, "wide.xml", [] {
             // The attributes get distinct names, a0 to a999, because a repeated name is malformed
             // XML and would be refused for that reason instead of for the number.
             QByteArray schema = "<ecg_color_schema_list><schema name=\"Wide\"";
             for (int i = 0; i < 1000; ++i)
                 schema += " a" + QByteArray::number(i) + "=\"1\"";
             return schema + "/></ecg_color_schema_list>";
         }())},
    };
    // The list is not reloaded between cases, so the name shown with a failure is the first case
    // that changed it.
    for (const auto &c : cases) {
        EXPECT_FALSE(loadColorSchemas(c.path)) << c.name;
        EXPECT_EQ(colorSchemaNames(), QStringList({"Classic", "Dark"})) << c.name;
    }
}

TEST(EcgColorSchemaFile, SaveThenLoadRoundTrips)
{
    QTemporaryDir dir;
    ASSERT_TRUE(loadColorSchemas(writeFile(dir, "two.xml", kTwoSchemas)));
    // A copy, so that its keys can still be compared after the loads below have replaced the list.
    const EcgColorSchemaList before = ecgColorSchemaList();
    const QString saved = dir.filePath("saved.xml");
    ASSERT_TRUE(saveColorSchemas(saved));
    // Saving does not create missing folders; it reports failure.
    EXPECT_FALSE(saveColorSchemas(dir.filePath("no/such/folder.xml")));
    // Emptying the list first proves that the schemas checked below come from the saved file and
    // are not left over in memory.
    ASSERT_TRUE(loadColorSchemas(writeFile(dir, "empty.xml", "<x/>")));
    ASSERT_TRUE(loadColorSchemas(saved));
    ASSERT_EQ(colorSchemaNames(), before.keys());
    const EcgColorSchema *dark = colorSchemaByName("Dark");
    EXPECT_EQ(dark->commonGraphicColor(), QColor(0, 255, 0, 255));
    EXPECT_EQ(dark->intervalBoundsColor(), QColor(255, 0, 0, 255));
    EXPECT_EQ(colorSchemaByName("Classic")->sectionPaperColor(), QColor(1, 2, 3));

    QFile file(saved);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    // The writer uses its own element order: common_graphic_color comes first in Classic, though
    // the source text had it last.
    EXPECT_TRUE(text.contains("\n  <schema name=\"Classic\">\n    <common_graphic_color r=\"10\" g=\"20\" b=\"30\"/>"));
    // The tag must keep the spelling that the loader reads, or the colour would come back invalid,
    // as Classic's did in the first test.
    EXPECT_TRUE(text.contains("<inteval_bounds_color"));
}
