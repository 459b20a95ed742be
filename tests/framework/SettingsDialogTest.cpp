/*
 * Drives the settings dialog through its page list, its page stack and its save, apply and close
 * slots, then checks what SettingsStore holds and which questions were asked. The store is a
 * single shared instance, so the fixture puts a known log name, log level and skin into it before
 * each test, and a test that needs other values stores them before it builds its dialog. A
 * ScriptedDialogs object answers the message boxes, so it has to exist before the dialog can ask.
 * Tests that loop over cases build a new dialog for each one, which loads its pages from the store
 * again.
 */
#include "FrameCacheBudget.h"
#include "FrameFixtures.h"
#include "GeneralSettingsPage.h"
#include "PixelDataCache.h"
#include "SettingsDialog.h"
#include "SettingsFixtures.h"
#include "SettingsStore.h"
#include "TestLog.h"

#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

namespace {

// Relies on the General page's level list being the combo box that findChild() yields; another
// combo box on that page could make the tests edit the wrong one.
QComboBox *levelBox(SettingsDialog &dialog)
{
    return dialog.pages()->widget(SettingsDialog::GeneralPage)->findChild<QComboBox *>();
}

QLineEdit *nameField(SettingsDialog &dialog)
{
    // The field is picked by position: findChildren() searches recursively and follows the order
    // of creation, so a line edit added to the page ahead of this one, even one inside a spin box,
    // shifts the index.
    return dialog.pages()->widget(SettingsDialog::GeneralPage)->findChildren<QLineEdit *>().at(1);
}

void clickRow(SettingsDialog &dialog, int row)
{
    QListWidget *list = dialog.pageList();
    // A row past the end turns into a point 2 pixels above the bottom of the viewport, which is
    // blank as long as the items do not fill the list. With five rows, row 99 takes that way. The
    // click goes to the viewport because that is where item views receive mouse events.
    const QPoint pos = row < list->count() ? list->visualItemRect(list->item(row)).center()
                                           : QPoint(5, list->viewport()->height() - 2);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, pos);
}

class SettingsDialogTest : public ::testing::Test
{
protected:
    // Also called by hand inside a loop of cases, to put back the log name that an earlier case
    // may have saved.
    void SetUp() override
    {
        SettingsStore *settings = SettingsStore::instance();
        settings->setValue(QStringLiteral("General/Log_name"), QStringLiteral("orbilux.log"));
        settings->setValue(QStringLiteral("General/Log_level"), 2);
        settings->setValue(QStringLiteral("Skins/Skin_name"), QStringLiteral("gray"));
    }
};

} // namespace

TEST_F(SettingsDialogTest, ListsTheFivePagesWithGeneralOnShow)
{
    SettingsDialog dialog(nullptr);
    QStringList texts;
    for (int i = 0; i < dialog.pageList()->count(); ++i)
        texts.append(dialog.pageList()->item(i)->text());
    EXPECT_EQ(texts, (QStringList{"General", "Monitor", "Skins", "Modules", "Hotkeys"}));
    EXPECT_EQ(dialog.pages()->count(), 5);
    EXPECT_EQ(dialog.pages()->currentIndex(), 0);
    EXPECT_EQ(dialog.pageList()->currentRow(), 0);
    EXPECT_EQ(dialog.accessibleName(), "Settings");
    ASSERT_NE(dialog.findChild<QFrame *>(QStringLiteral("SettingsPageFrame")), nullptr);
    EXPECT_TRUE(dialog.findChild<QFrame *>(QStringLiteral("SettingsPageFrame"))->isAncestorOf(dialog.pages()));
}

TEST_F(SettingsDialogTest, OnlyAClickOnAnotherRowSwitchesPages)
{
    ScriptedDialogs boxes;
    SettingsDialog dialog(nullptr);
    dialog.show();

    clickRow(dialog, 0);
    clickRow(dialog, 99); // below the last row
    EXPECT_EQ(dialog.pages()->currentIndex(), 0);

    clickRow(dialog, 3);
    EXPECT_EQ(dialog.pages()->currentIndex(), 3);
    EXPECT_EQ(dialog.pageList()->currentRow(), 3);

    // An arrow key moves only the highlight, here from row 3 to row 2. The current row and the
    // page on show may therefore differ, and code that needs the shown page has to ask the stack.
    QTest::keyClick(dialog.pageList(), Qt::Key_Up);
    EXPECT_EQ(dialog.pageList()->currentRow(), 2);
    EXPECT_EQ(dialog.pages()->currentIndex(), 3);
    EXPECT_TRUE(boxes.questions.isEmpty());
}

TEST_F(SettingsDialogTest, AClickAfterArrowKeysAsksAboutThePageOnShow)
{
    ScriptedDialogs boxes;
    SettingsDialog dialog(nullptr);
    dialog.show();
    nameField(dialog)->setText(QStringLiteral("edited.log"));

    // The highlight moves to Modules; the General page stays on show.
    QTest::keyClick(dialog.pageList(), Qt::Key_Down);
    QTest::keyClick(dialog.pageList(), Qt::Key_Down);
    QTest::keyClick(dialog.pageList(), Qt::Key_Down);
    ASSERT_EQ(dialog.pageList()->currentRow(), 3);

    // Three rows are in play: the General page 0 is on show, row 3 is highlighted and row 2 is
    // clicked. The question is about page 0, and Cancel keeps both that page and the text typed
    // there.
    boxes.answers = {QMessageBox::Cancel};
    clickRow(dialog, 2);
    EXPECT_EQ(boxes.questions, QStringList{kSaveQuestion});
    EXPECT_EQ(dialog.pages()->currentIndex(), 0);
    EXPECT_EQ(nameField(dialog)->text(), "edited.log");

    // Discard loads the field again from the store before page 2 comes up, so the edit is gone
    // from the hidden page as well.
    boxes.answers = {QMessageBox::Discard};
    clickRow(dialog, 2);
    EXPECT_EQ(dialog.pages()->currentIndex(), 2);
    EXPECT_EQ(dialog.pageList()->currentRow(), 2);
    EXPECT_EQ(nameField(dialog)->text(), "orbilux.log");
    EXPECT_EQ(SettingsStore::instance()->value(QStringLiteral("General/Log_name")).toString(), "orbilux.log");
}

TEST_F(SettingsDialogTest, ClosingAModifiedPageAsksAndCancelKeepsTheDialog)
{
    // The stored name differs from the fixture's only after Save. Discard closes without writing,
    // and Cancel neither writes nor closes.
    struct Case
    {
        const char *name;
        bool viaCancelButton;
        QMessageBox::StandardButton answer;
        bool closes;
        QString storedName;
    };
    const Case cases[] = {
        {"Cancel button, Save", true, QMessageBox::Save, true, "edited.log"},
        {"Cancel button, Discard", true, QMessageBox::Discard, true, "orbilux.log"},
        {"Cancel button, Cancel", true, QMessageBox::Cancel, false, "orbilux.log"},
        {"title bar, Save", false, QMessageBox::Save, true, "edited.log"},
        {"title bar, Discard", false, QMessageBox::Discard, true, "orbilux.log"},
        {"title bar, Cancel", false, QMessageBox::Cancel, false, "orbilux.log"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestLog log;
        // The Save cases leave edited.log in the store. Without this reset the next dialog would
        // load that name, and typing the same text would not be an edit.
        SetUp();
        ScriptedDialogs boxes;
        SettingsDialog dialog(nullptr);
        dialog.show();
        nameField(dialog)->setText(QStringLiteral("edited.log"));
        boxes.answers = {c.answer};
        // The Cancel button's slot and the window's own close must lead to the same single
        // question; asking on both levels would show up as a second entry in the list of
        // questions.
        if (c.viaCancelButton)
            dialog.onCloseSettings();
        else
            dialog.close();
        EXPECT_EQ(boxes.questions, QStringList{kSaveQuestion});
        EXPECT_EQ(dialog.isVisible(), !c.closes);
        EXPECT_EQ(SettingsStore::instance()->value(QStringLiteral("General/Log_name")).toString(), c.storedName);
    }
}

TEST_F(SettingsDialogTest, OkOnUnchangedGeneralAndApplyOnSkinsClose)
{
    ScriptedDialogs boxes;
    {
        SettingsDialog dialog(nullptr);
        dialog.show();
        dialog.onSaveSettings();
        EXPECT_FALSE(dialog.isVisible());
    }
    {
        SettingsDialog dialog(nullptr);
        dialog.show();
        // The page number serves as the row number here, so the list rows and the page numbers
        // have to stay in the same order.
        clickRow(dialog, SettingsDialog::SkinsPage);
        dialog.onApplySettings();
        EXPECT_FALSE(dialog.isVisible());
    }
    {
        // Apply on a page that stores at once leaves the dialog open.
        SettingsDialog dialog(nullptr);
        dialog.show();
        // Entry 0 stands for level -1, so the stored level is the entry minus one: entry 5 stores
        // 4.
        levelBox(dialog)->setCurrentIndex(5);
        dialog.onApplySettings();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(SettingsStore::instance()->value(QStringLiteral("General/Log_level")).toInt(), 4);
    }
    EXPECT_TRUE(boxes.questions.isEmpty());
}

TEST_F(SettingsDialogTest, GeneralPageGreysTheFileFieldsWhenDisabled)
{
    SettingsDialog dialog(nullptr);
    QWidget *page = dialog.pages()->widget(SettingsDialog::GeneralPage);
    const QList<QWidget *> fileFields = {page->findChildren<QLineEdit *>().at(0), page->findChildren<QLineEdit *>().at(1),
                                         page->findChild<QPushButton *>()};
    // Entries 0 to 5 cover levels -1 to 4. Only entry 0, Disabled, greys the two line edits and
    // the button, and the later rounds show that they come back.
    for (int entry = 0; entry < 6; ++entry) {
        levelBox(dialog)->setCurrentIndex(entry);
        for (QWidget *field : fileFields)
            EXPECT_EQ(field->isEnabled(), entry != 0) << entry;
    }
}

TEST_F(SettingsDialogTest, GeneralPageShowsTheLevelTheLoggerActsOn)
{
    // Stored levels outside -1 to 4 are pulled to the nearer end: 7 shows as Debug and becomes 4
    // after OK, -5 shows as Disabled and becomes -1. Text that is no number counts as 0, Failure.
    // None of this marks the page as modified, so no question comes up.
    struct Case
    {
        QVariant stored;
        QString shown;
        int storedAfterOk;
    };
    const Case cases[] = {
        {-1, "Disabled", -1}, {0, "Failure", 0}, {2, "Warning", 2}, {4, "Debug", 4},
        {7, "Debug", 4},      {-5, "Disabled", -1}, {QStringLiteral("verbose"), "Failure", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        SettingsStore::instance()->setValue(QStringLiteral("General/Log_level"), c.stored);
        ScriptedDialogs boxes;
        SettingsDialog dialog(nullptr);
        EXPECT_EQ(levelBox(dialog)->currentText(), c.shown);
        EXPECT_FALSE(qobject_cast<SettingsPage *>(dialog.pages()->widget(0))->isModified());
        dialog.onSaveSettings();
        EXPECT_EQ(SettingsStore::instance()->value(QStringLiteral("General/Log_level")).toInt(), c.storedAfterOk);
        EXPECT_TRUE(boxes.questions.isEmpty());
    }
}

TEST_F(SettingsDialogTest, GeneralSaveRecreatesTheLoggerOnlyOnChange)
{
    TestLog log; // logging to its own file, level Debug
    SettingsStore *settings = SettingsStore::instance();
    // Stored but not yet acted on: only a re-created logger opens this file.
    const QString otherName = QStringLiteral("other-%1.log").arg(QCoreApplication::applicationPid());
    settings->setValue(QStringLiteral("General/Log_name"), otherName);
    settings->setValue(QStringLiteral("General/Log_level"), 2);
    const QString otherFile = QDir::current().filePath(otherName);
    // A file left by an earlier run would make the check for its absence fail.
    QFile::remove(otherFile);

    {
        SettingsDialog dialog(nullptr);
        dialog.onSaveSettings();
        // The running logger still works at level Debug, so it takes this line, and the missing
        // other file shows that an OK without changes did not create the logger again.
        Logger::debug() << "kept in the old file";
        Logger::instance()->flush();
        EXPECT_FALSE(QFile::exists(otherFile));
        EXPECT_EQ(settings->value(QStringLiteral("General/Log_name")).toString(), otherName);
        EXPECT_EQ(settings->value(QStringLiteral("General/Log_level")).toInt(), 2);
    }
    {
        SettingsDialog dialog(nullptr);
        // Raising the level from 2 to Debug is the only edit, yet it is enough: the new logger
        // picks up the pending file name together with the level, so the debug line lands in the
        // other file.
        levelBox(dialog)->setCurrentText(QStringLiteral("Debug"));
        dialog.onSaveSettings();
        Logger::debug() << "debug line at once";
        Logger::instance()->flush();
        QFile file(otherFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().contains("DEBUG : debug line at once"));
    }
    QFile::remove(otherFile);
}

TEST_F(SettingsDialogTest, GeneralPageSetsTheFrameCacheBudgetAtOnce)
{
    // Remembers whether the cache was already there. The end of the test destroys only a cache
    // made here, and otherwise gives the existing one its old budget back.
    const bool ownCache = PixelDataCache::instance() == nullptr;
    PixelDataCache *cache = ownCache ? PixelDataCache::create() : PixelDataCache::instance();
    ASSERT_NE(cache, nullptr);
    const quint32 capacity = cache->poolCapacity(0);
    const quint32 oldBudget = cache->poolBudget(0);
    SettingsStore *settings = SettingsStore::instance();
    settings->remove(FrameCacheBudget::settingKey());

    // The box counts in units of 2^20 bytes while the cache takes bytes: 256 becomes 256 << 20 =
    // 268435456. An entry of 0 stands for the default worked out from the pool's capacity.
    struct Case
    {
        int entered;
        quint32 budget;
    };
    const Case cases[] = {
        {256, 256u << 20},
        {1, 1u << 20},
        {0, PixelDataCache::defaultPoolBudget(capacity)}, // "Automatic"
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entered);
        ScriptedDialogs boxes;
        SettingsDialog dialog(nullptr);
        auto *box = dialog.pages()->widget(SettingsDialog::GeneralPage)->findChild<QSpinBox *>();
        ASSERT_NE(box, nullptr);
        auto *page = qobject_cast<SettingsPage *>(dialog.pages()->widget(SettingsDialog::GeneralPage));
        // From the second case on, the value saved by the previous dialog is in the store; loading
        // it must not count as an edit.
        EXPECT_FALSE(page->isModified());
        box->setValue(c.entered);
        dialog.onSaveSettings();
        EXPECT_EQ(settings->value(FrameCacheBudget::settingKey()).toInt(), c.entered);
        EXPECT_EQ(cache->poolBudget(0), c.budget);
        // Saving moves only the budget. The capacity is fixed for the whole test and is the upper
        // limit for the budget.
        EXPECT_EQ(cache->poolCapacity(0), capacity);
        if (c.entered == 0) {
            EXPECT_EQ(box->text(), QStringLiteral("Automatic"));
        }
    }

    // More than the machine has shows as the most it can be, unchanged.
    settings->setValue(FrameCacheBudget::settingKey(), 1 << 30);
    {
        SettingsDialog dialog(nullptr);
        auto *box = dialog.pages()->widget(SettingsDialog::GeneralPage)->findChild<QSpinBox *>();
        EXPECT_EQ(box->value(), box->maximum());
        EXPECT_FALSE(qobject_cast<SettingsPage *>(dialog.pages()->widget(0))->isModified());
    }
    // 1 << 30 units of 2^20 bytes make 2^50 bytes, far more than a quint32 holds. The result has
    // to be the capacity and not a wrapped number.
    EXPECT_EQ(FrameCacheBudget::budgetFor(1 << 30, capacity), capacity);

    settings->remove(FrameCacheBudget::settingKey());
    if (ownCache)
        PixelDataCache::destroy();
    else
        cache->setPoolBudget(0, oldBudget, capacity);
}

// Settings that cannot be written are told to the user once, however often
// the dialog saves them.
TEST_F(SettingsDialogTest, AnUnwritableSettingsFileIsToldOnce)
{
    TestLog log;
    SettingsStore *settings = SettingsStore::instance();
    // Points the shared store at a settings file of its own, so the usual one is not touched. The
    // path must be read after this switch.
    settings->replaceSettings(QStringLiteral("Tarvelon"), QStringLiteral("Unwritable"));
    const QString path = settings->fileName();
    // A directory in the place of the settings file cannot be opened for writing, so each sync
    // fails.
    ASSERT_TRUE(QDir().mkpath(path));
    ScriptedDialogs boxes;
    // The box script lives outside the loop, so its list covers both dialogs: the second save
    // fails too but adds neither a question nor a log line.
    for (int i = 0; i < 2; ++i) {
        SettingsDialog dialog(nullptr);
        dialog.show();
        dialog.onSaveSettings();
        EXPECT_FALSE(dialog.isVisible());
    }
    EXPECT_EQ(boxes.questions,
              QStringList({QStringLiteral("The settings cannot be written to %1.\nChanges are lost when "
                                          "the program ends.")
                               .arg(path)}));
    EXPECT_EQ(log.linesContaining(QStringLiteral("ERROR : SettingsStore::sync()")).size(), 1);
    EXPECT_TRUE(QDir(path).removeRecursively());
    // Later tests in the same process use the shared store, so it has to go back to its usual
    // file.
    settings->replaceSettings(QStringLiteral("Tarvelon"), QStringLiteral("Orbilux"));
}

