/*
 * Checks what a module descriptor answers on its own, with no registry involved. Most tests build
 * a FakeModule on the stack, fill in names, forms or a skin path, and compare the text or lists
 * that come back. A call written as module.ModuleInfo::x() runs the base class's body, whatever
 * the fake overrides. The skin tests go through the shared SettingsStore and the translation test
 * through the interface language in ApplicationIdentity, so these set the state they need before
 * they ask.
 */
#include "FakeModules.h"
#include "TestLog.h"

#include "ApplicationIdentity.h"
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QLocale>
#include <QResource>
#include <QTextEdit>

namespace {

// Half the indent that objectLine() uses: in the information text a form name stands one step in,
// its object types two.
const QString kIndent = QStringLiteral("&nbsp;&nbsp;&nbsp;");
// Builds the expected line for an object type, so "Z_OBJECT" gives six non-breaking spaces
// followed by the name in italics.
QString objectLine(const QString &type)
{
    return QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;<i>") + type + QStringLiteral("</i>");
}

// Pins the defaults a module gets without setting anything. They are not uniform: the start-up and
// clean-up steps report success, while registerDefaultSettings() reports false.
TEST(ModuleInfoTest, BaseAnswers)
{
    FakeModule module(QStringLiteral("Fake"));
    EXPECT_EQ(module.type(), 0);
    EXPECT_EQ(module.libraryName(), QStringLiteral("noname"));
    EXPECT_TRUE(module.ModuleInfo::initializationTasks().isEmpty());
    EXPECT_EQ(module.ModuleInfo::formCreationActions(nullptr), nullptr);
    EXPECT_EQ(module.ModuleInfo::formActions(nullptr), nullptr);
    EXPECT_EQ(module.createConfigDialog(nullptr), nullptr);
    EXPECT_TRUE(module.ModuleInfo::initialize());
    EXPECT_TRUE(module.ModuleInfo::finalize());
    EXPECT_TRUE(module.loadTranslation());
    EXPECT_FALSE(module.registerDefaultSettings());
    EXPECT_TRUE(module.ModuleInfo::styleSheet().isEmpty()); // no skin path
}

// With no forms added, the "Produced forms" heading stands with nothing below it, whereas the
// three object blocks say "None".
TEST(ModuleInfoTest, InformationWithoutProducedForms)
{
    FakeModule module(QStringLiteral("Fake"));
    module.setName(QStringLiteral("Fake viewer"));
    module.setDescription(QStringLiteral("Shows nothing"));
    module.setVersion(QStringLiteral("1.2.3.4"));
    module.setLibraryName(QStringLiteral("FakeModule"));

    // No GUID is set above, so "{Fake}" follows from the name given to the constructor.
    const QStringList expected = {
        "<b>Module Name</b>", "Fake viewer",
        "<b>Module Description</b>", "Shows nothing",
        "<b>Module GUID</b>", "{Fake}",
        "<b>Module version</b>", "1.2.3.4",
        "<b>Module shared library</b>", "FakeModule",
        "<b>Produced forms</b>",
        "<b>Exported objects</b>", "None",
        "<b>Imported objects</b>", "None",
        "<b>Create form objects</b>", "None",
    };
    EXPECT_EQ(module.information(), expected);
}

// The three lists passed to addForm() are, in order, the exported, the imported and the creating
// object types.
TEST(ModuleInfoTest, InformationBlocksSkipFormsWithEmptyLists)
{
    FakeModule module(QStringLiteral("Fake"));
    module.addForm("FORM_A", {{}, {"X_OBJECT", "Y_OBJECT"}, {"X_OBJECT"}});
    module.addForm("FORM_B", {{"Z_OBJECT"}, {}, {}});

    const QStringList lines = module.information();
    // indexOf() gives -1 when the heading is missing, hence the assertion before the list is cut
    // at this place.
    const int produced = lines.indexOf("<b>Produced forms</b>");
    ASSERT_GE(produced, 0);
    const QStringList tail = lines.mid(produced);
    // FORM_A exports nothing and so is left out of the exported block; FORM_B has only an exported
    // type and appears in that block alone.
    const QStringList expected = {
        "<b>Produced forms</b>", "FORM_A", "FORM_B",
        "<b>Exported objects</b>", kIndent + "FORM_B", objectLine("Z_OBJECT"),
        "<b>Imported objects</b>", kIndent + "FORM_A", objectLine("X_OBJECT"), objectLine("Y_OBJECT"),
        "<b>Create form objects</b>", kIndent + "FORM_A", objectLine("X_OBJECT"),
    };
    EXPECT_EQ(tail, expected);
}

// FORM_1 is created from A, B and FORM_2 from B, C; merged that gives A, B, C, with B kept once at
// its first place. E, exported by both forms, is likewise listed once.
TEST(ModuleInfoTest, DerivedObjectListsMergeInProducedOrder)
{
    FakeModule module(QStringLiteral("Fake"));
    module.addForm("FORM_1", {{"E"}, {}, {"A", "B"}});
    module.addForm("FORM_2", {{"E", "F"}, {"I"}, {"B", "C"}});

    EXPECT_EQ(module.objectTypes(ModuleInfo::Creating), QStringList({"A", "B", "C"}));
    EXPECT_EQ(module.allFormObjectTypes(), QStringList({"A", "B", "C"}));
    EXPECT_EQ(module.allExportedObjects(), QStringList({"E", "F"}));
    EXPECT_EQ(module.allImportedObjects(), QStringList({"I"}));
    EXPECT_EQ(module.formsCreatedFrom("B"), QStringList({"FORM_1", "FORM_2"}));
    EXPECT_EQ(module.formsCreatedFrom("C"), QStringList({"FORM_2"}));
    EXPECT_EQ(module.formsExporting("E"), QStringList({"FORM_1", "FORM_2"}));
    EXPECT_EQ(module.formsImporting("I"), QStringList({"FORM_2"}));
    // A is a creating type of FORM_1 but not an imported one: the relations are looked up
    // separately.
    EXPECT_TRUE(module.formsImporting("A").isEmpty());
}

// showInformation() hands back a dialog that is still hidden. It would delete itself on closing,
// but it is not closed here, so the parent widget destroys it at the end of the test.
TEST(ModuleInfoTest, ShowInformationBuildsReadOnlyDialog)
{
    FakeModule module(QStringLiteral("Fake"));
    module.setName(QStringLiteral("Fake viewer"));
    QWidget parent;
    QDialog *dialog = module.showInformation(&parent);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->parentWidget(), &parent);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->minimumSize(), QSize(500, 300));
    EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
    auto *text = dialog->findChild<QTextEdit *>();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_TRUE(text->toPlainText().contains("Fake viewer"));
    // QTextEdit writes its HTML anew from the document and may turn a bold tag into a font-weight
    // style, so either form is accepted.
    EXPECT_TRUE(text->toHtml().contains("<b>Module Name</b>") || text->toHtml().contains("font-weight"));
}

TEST(ModuleInfoTest, StyleSheetFromCompressedResource)
{
    // The path that the module below must arrive at: "gray" put in place of %1 in
    // ":/FakeModule/skins/ui-%1".
    const QString path = QStringLiteral(":/FakeModule/skins/ui-gray");
    // The point of the test: the resource compiler stored the skin compressed.
    ASSERT_NE(QResource(path).compressionAlgorithm(), QResource::NoCompression);

    // The macro must be a string literal, as QStringLiteral demands. The file on disk gives the
    // plain bytes that the sheet read from the compressed resource has to equal.
    QFile source(QStringLiteral(ORBILUX_TEST_SKIN_SOURCE));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString expected = QString::fromLatin1(source.readAll());

    SettingsStore::instance()->setValue("Skins/Skin_name", "gray");
    FakeModule module(QStringLiteral("Fake"));
    module.setSkinPath(QStringLiteral(":/FakeModule/skins/ui-%1"));
    EXPECT_EQ(module.ModuleInfo::styleSheet(), expected);
}

// Both failures end the same way: an empty sheet and one debug line naming the skin and the
// module.
TEST(ModuleInfoTest, MissingSkinGivesEmptySheetAndDebugLine)
{
    TestLog log;
    SettingsStore::instance()->setValue("Skins/Skin_name", "black");
    FakeModule module(QStringLiteral("Fake"));
    module.setName(QStringLiteral("Fake viewer"));
    module.setSkinPath(QStringLiteral(":/FakeModule/skins/ui-%1"));
    EXPECT_TRUE(module.ModuleInfo::styleSheet().isEmpty());

    // A name that resolves to a resource folder is no skin either.
    module.setSkinPath(QStringLiteral(":/FakeModule/%1"));
    // The path now becomes ":/FakeModule/skins", the folder holding ui-gray. It exists as a
    // resource but has no text of its own.
    SettingsStore::instance()->setValue("Skins/Skin_name", "skins");
    EXPECT_TRUE(module.ModuleInfo::styleSheet().isEmpty());

    EXPECT_EQ(log.lines(), QStringList({"DEBUG : Cannot find black skin in module Fake viewer",
                                        "DEBUG : Cannot find skins skin in module Fake viewer"}));
}

TEST(ModuleInfoTest, TranslatorLoadsOnlyForRussianInterface)
{
    // QFile::copy() does not overwrite, so this stops the test if FakeModule.qm is already in the
    // working directory.
    ASSERT_TRUE(QFile::copy(QStringLiteral(ORBILUX_TEST_QM), QStringLiteral("FakeModule.qm")));
    // The test program has to run with Russian as its interface language; the value is kept to be
    // put back below.
    const int language = ApplicationIdentity::uiLanguage();
    ASSERT_EQ(language, int(QLocale::Russian));

    FakeModule english(QStringLiteral("English"));
    ApplicationIdentity::setUiLanguage(QLocale::English);
    // The file is there and readable, so the refusal comes from the language alone. The translator
    // object exists even so, just empty.
    EXPECT_FALSE(english.loadTranslator(QStringLiteral("FakeModule.qm")));
    EXPECT_TRUE(english.translator()->isEmpty());
    // Put back before the next two cases, which need Russian, and for the tests that run later in
    // the same process.
    ApplicationIdentity::setUiLanguage(language);

    FakeModule russian(QStringLiteral("Russian"));
    EXPECT_TRUE(russian.loadTranslator(QStringLiteral("FakeModule.qm")));
    EXPECT_FALSE(russian.translator()->isEmpty());
    EXPECT_EQ(russian.translator()->translate("FakeModule", "Viewer"), QString::fromUtf8("Просмотрщик"));

    FakeModule missing(QStringLiteral("Missing"));
    // The language is Russian again here, so it is the missing file that makes this fail.
    EXPECT_FALSE(missing.loadTranslator(QStringLiteral("NoSuchModule.qm")));
    EXPECT_TRUE(missing.translator()->isEmpty());
}

TEST(ModuleInfoTest, ApplicationIdentityWithoutApplicationObject)
{
    // These two are the values before any setVersion() call. They hold only if nothing earlier in
    // the process has set a version.
    EXPECT_EQ(ApplicationIdentity::versionMajor(), "1");
    EXPECT_EQ(ApplicationIdentity::versionBuild(), "0");
    ApplicationIdentity::setVersion("1", "8", "3", "13145");
    EXPECT_EQ(ApplicationIdentity::versionMinor(), "8");
    EXPECT_EQ(ApplicationIdentity::versionPatch(), "3");
    // setVersion() also joins the four parts with dots and passes them on to Qt.
    EXPECT_EQ(QCoreApplication::applicationVersion(), "1.8.3.13145");
    EXPECT_TRUE(ApplicationIdentity::productName().isEmpty());
    ApplicationIdentity::setProductName("Orbilux");
    EXPECT_EQ(ApplicationIdentity::productName(), "Orbilux");
}

} // namespace
