/*
 * Tests the Hotkeys and Skins pages inside a SettingsDialog. The hotkey tests type into the page's
 * key field and read the outcome from the texts and role data of the tree items; the edits reach
 * the store only when a save is confirmed with Yes, and HotkeySettings takes them up when it loads
 * again. The skins work without that step: a click on a button stores the name and applies the
 * style sheet at once. Both parts change state of the whole process, namely the loaded hotkeys and
 * the application's style sheet, so the fixtures reset it around each test.
 */
#include "FrameFixtures.h"
#include "HotkeyDelegate.h"
#include "HotkeySettings.h"
#include "HotkeysSettingPage.h"
#include "SettingsDialog.h"
#include "SettingsFixtures.h"
#include "ShortcutButton.h"
#include "SkinPreviewWidget.h"
#include "SkinSelectionForm.h"
#include "SkinSelectionFrame.h"
#include "SkinsSettingsPage.h"
#include "TestLog.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

// Walks every level of the tree and compares the id kept as user data in column 0. The result is
// null for an unknown id, and the item dies with its page, so it must be looked up again after the
// dialog is replaced.
QTreeWidgetItem *commandItem(HotkeysSettingPage *page, const QString &id)
{
    for (QTreeWidgetItemIterator it(page->tree()); *it; ++it) {
        if ((*it)->data(0, Qt::UserRole).toString() == id)
            return *it;
    }
    return nullptr;
}

QStringList visibleCommands(HotkeysSettingPage *page)
{
    QStringList ids;
    // The NotHidden flag looks at the item's own state only, so a command below a hidden category
    // would still turn up and its parent has to be checked too. The test for an empty id must come
    // first: category rows carry no id and have no parent to ask.
    for (QTreeWidgetItemIterator it(page->tree(), QTreeWidgetItemIterator::NotHidden); *it; ++it) {
        const QString id = (*it)->data(0, Qt::UserRole).toString();
        if (!id.isEmpty() && !(*it)->parent()->isHidden())
            ids.append(id);
    }
    return ids;
}

// The marks sit in column 1, next to the key text that the delegate draws, while the command's id
// is in column 0.
bool conflictMark(QTreeWidgetItem *item)
{
    return item->data(1, HotkeyDelegate::ConflictRole).toBool();
}

bool changedMark(QTreeWidgetItem *item)
{
    return item->data(1, HotkeyDelegate::ChangedRole).toBool();
}

// Gives each test a dialog that shows the Hotkeys page with the default keys. The dialog has no
// parent, so the fixture deletes it itself.
class HotkeysPageTest : public FramesTest
{
protected:
    void SetUp() override
    {
        FramesTest::SetUp();
        // The order matters: with the custom keys removed first, loadHotkeys() falls back to the
        // defaults, and the page built after it shows those.
        SettingsStore::instance()->remove(HotkeySettings::customKeysGroup());
        HotkeySettings::instance()->loadHotkeys();
        dialog = new SettingsDialog(nullptr);
        page = qobject_cast<HotkeysSettingPage *>(dialog->pages()->widget(SettingsDialog::HotkeysPage));
        // The arguments are the new page, then the old one. Save and Apply act on the page on
        // show, so without this switch they would go to the General page.
        dialog->switchPage(SettingsDialog::HotkeysPage, SettingsDialog::GeneralPage);
    }
    void TearDown() override
    {
        // The dialog goes before the keys are reset and before the base fixture takes its own
        // objects down. Custom keys saved by the test are then dropped from the store and from
        // memory.
        delete dialog;
        SettingsStore::instance()->remove(HotkeySettings::customKeysGroup());
        HotkeySettings::instance()->loadHotkeys();
        FramesTest::TearDown();
    }

    SettingsDialog *dialog = nullptr;
    // Belongs to the dialog; a test that replaces the dialog must fetch this pointer again.
    HotkeysSettingPage *page = nullptr;
};

} // namespace

TEST_F(HotkeysPageTest, CategoryRowsDisableTheKeyControls)
{
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->keyField()->isEnabled());
    EXPECT_TRUE(page->resetAllButton()->isEnabled());

    page->tree()->setCurrentItem(commandItem(page, QStringLiteral("next_image")));
    EXPECT_TRUE(page->keyField()->isEnabled());
    EXPECT_TRUE(page->recordButton()->isEnabled());
    EXPECT_EQ(page->keyField()->text(), "]");

    // Top-level rows are categories and have no key of their own, so the field is emptied and the
    // controls for a single key are disabled.
    page->tree()->setCurrentItem(page->tree()->topLevelItem(0));
    EXPECT_FALSE(page->keyField()->isEnabled());
    EXPECT_FALSE(page->recordButton()->isEnabled());
    EXPECT_FALSE(page->resetButton()->isEnabled());
    EXPECT_TRUE(page->keyField()->text().isEmpty());
}

TEST_F(HotkeysPageTest, TypedKeysAreCheckedForValidityAndConflicts)
{
    QTreeWidgetItem *next = commandItem(page, QStringLiteral("next_image"));
    QTreeWidgetItem *exit = commandItem(page, QStringLiteral("exit_application"));
    ASSERT_NE(next, nullptr);
    ASSERT_NE(exit, nullptr);
    ASSERT_EQ(exit->text(1), "Ctrl+Q");
    page->tree()->setCurrentItem(next);

    // setText() sends the same change signal as typing, so the page checks the text at once. An
    // invalid sequence only brings up the warning; the command keeps its last valid key.
    page->keyField()->setText(QStringLiteral("Ctrl+Foo"));
    EXPECT_EQ(page->warningLabel()->text(), "<font color='red'>Invalid key sequence.</font>");
    EXPECT_EQ(next->text(1), "]");

    // Case does not matter when keys are compared: ctrl+q meets the Ctrl+Q of exit_application,
    // and both commands get the mark, not just the edited one.
    page->keyField()->setText(QStringLiteral("ctrl+q"));
    EXPECT_TRUE(page->warningLabel()->text().startsWith("<font color='red'>Key sequence has potential conflicts.</font> <a href"));
    EXPECT_TRUE(page->warningLabel()->text().contains("Show"));
    EXPECT_TRUE(conflictMark(next));
    EXPECT_TRUE(conflictMark(exit));
    EXPECT_TRUE(changedMark(next));
    EXPECT_TRUE(page->isModified());

    // Emitting the signal stands for a click on the link. The typed text goes into the filter as
    // it is, which works because the filter ignores case and looks at keys as well.
    emit page->warningLabel()->linkActivated(QStringLiteral("#conflicts"));
    EXPECT_EQ(page->filterField()->text(), "ctrl+q");
    EXPECT_EQ(visibleCommands(page), (QStringList{"exit_application", "next_image"}));

    // The filter matches descriptions too, ignoring case, and hides empty categories.
    page->filterField()->setText(QStringLiteral("TO NEXT IMAGE"));
    EXPECT_EQ(visibleCommands(page), QStringList{"next_image"});
    int shownCategories = 0;
    for (int i = 0; i < page->tree()->topLevelItemCount(); ++i)
        shownCategories += page->tree()->topLevelItem(i)->isHidden() ? 0 : 1;
    EXPECT_EQ(shownCategories, 1);
    page->filterField()->clear();
    EXPECT_GT(visibleCommands(page).size(), 10);

    // An empty key is valid: the command has none.
    page->keyField()->clear();
    EXPECT_TRUE(page->warningLabel()->text().isEmpty());
    EXPECT_EQ(next->text(1), "");
}

// T, R, C, B and P are each the default of a 2-D image tool and of a 3-D
// volume tool; no form has both, so neither is a conflict. One key on two
// tools of one kind, or on a tool and a command of every form, still is.
TEST_F(HotkeysPageTest, DefaultKeysShowNoConflictButSharedKeysOfOneFormDo)
{
    // Collects the ids of the marked commands, so that a failure names them.
    QStringList red;
    for (QTreeWidgetItemIterator it(page->tree()); *it; ++it) {
        if (conflictMark(*it))
            red.append((*it)->data(0, Qt::UserRole).toString());
    }
    EXPECT_TRUE(red.isEmpty()) << qPrintable(red.join(QStringLiteral(", ")));
    // These commands must have a key, otherwise the empty list above would prove nothing about
    // shared defaults.
    for (const char *id : {"text_tool", "remove_table_tool", "ruler_tool", "ruler_3d_tool"})
        EXPECT_FALSE(commandItem(page, QString::fromLatin1(id))->text(1).isEmpty()) << id;

    // In the first row R goes to text_tool: it clashes with ruler_tool, which has R in the same
    // kind of form, and spares ruler_3d_tool, which has R as well but in the other kind. The
    // second row is the mirror image. A null in the last column means that there is no command to
    // spare.
    const struct
    {
        const char *id;
        const char *key;
        const char *clashesWith;
        const char *spared;
    } cases[] = {
        {"text_tool", "r", "ruler_tool", "ruler_3d_tool"},
        {"clipping_box_tool", "R", "ruler_3d_tool", "ruler_tool"},
        {"polygon_cut_tool", "H", "flip_image_horizontal_tool", nullptr},
        {"next_image", "P", "point_value_tool", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.id) + " on " + c.key);
        // A fresh page: marks set on other commands are never cleared.
        delete dialog;
        // The old page went with its dialog, so the page and the item are fetched anew. Nothing
        // was saved, hence the new page starts from the default keys again.
        dialog = new SettingsDialog(nullptr);
        page = qobject_cast<HotkeysSettingPage *>(dialog->pages()->widget(SettingsDialog::HotkeysPage));
        QTreeWidgetItem *item = commandItem(page, QString::fromLatin1(c.id));
        page->tree()->setCurrentItem(item);
        page->keyField()->setText(QString::fromLatin1(c.key));
        EXPECT_TRUE(conflictMark(item));
        EXPECT_TRUE(conflictMark(commandItem(page, QString::fromLatin1(c.clashesWith))));
        EXPECT_TRUE(page->warningLabel()->text().contains(QLatin1String("potential conflicts")));
        if (c.spared) {
            EXPECT_FALSE(conflictMark(commandItem(page, QString::fromLatin1(c.spared))));
        }
    }
}

TEST_F(HotkeysPageTest, ChangedKeysAreBoldItalicUntilReset)
{
    QTreeWidgetItem *next = commandItem(page, QStringLiteral("next_image"));
    QTreeWidgetItem *exit = commandItem(page, QStringLiteral("exit_application"));
    // Two commands are changed, with next_image last so that it is the current one. This lets the
    // test tell the reset of one key from the reset of all.
    page->tree()->setCurrentItem(exit);
    page->keyField()->setText(QStringLiteral("Ctrl+Shift+X"));
    page->tree()->setCurrentItem(next);
    page->keyField()->setText(QStringLiteral("Ctrl+N"));

    QStyleOptionViewItem option;
    option.font = page->tree()->font();
    // Built from the current index, so it points at the key column of next_image only while that
    // command is current.
    const QModelIndex nextKey = page->tree()->model()->index(page->tree()->currentIndex().row(), 1,
                                                             page->tree()->currentIndex().parent());
    EXPECT_TRUE(HotkeyDelegate::textFont(option, nextKey).bold());
    EXPECT_TRUE(HotkeyDelegate::textFont(option, nextKey).italic());

    // Resets the current command alone: its mark and its italics go, while exit_application keeps
    // its changed key until everything is reset.
    page->resetButton()->click();
    EXPECT_EQ(next->text(1), "]");
    EXPECT_FALSE(changedMark(next));
    EXPECT_FALSE(HotkeyDelegate::textFont(option, nextKey).italic());
    EXPECT_TRUE(changedMark(exit));

    page->resetAllButton()->click();
    EXPECT_EQ(exit->text(1), "Ctrl+Q");
    EXPECT_FALSE(changedMark(exit));
    EXPECT_FALSE(page->isModified());

    QImage shot(page->tree()->viewport()->size(), QImage::Format_ARGB32);
    page->tree()->viewport()->render(&shot); // the delegate paints without crashing
}

TEST_F(HotkeysPageTest, RecordingTakesUpToFourChordsAndSwallowsShortcuts)
{
    page->tree()->setCurrentItem(commandItem(page, QStringLiteral("next_image")));
    // A second window takes the keys, which shows that recording catches events of the whole
    // application and not just those of the dialog.
    QWidget window;
    int fired = 0;
    auto *shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+K")), &window);
    // With the application-wide context the shortcut would fire in any window, so a count of 0
    // means that the recording took the key first.
    shortcut->setContext(Qt::ApplicationShortcut);
    QObject::connect(shortcut, &QShortcut::activated, [&fired] { ++fired; });
    window.show();
    dialog->show();

    ShortcutButton *record = page->recordButton();
    record->setChecked(true);
    EXPECT_EQ(record->text(), "Stop Recording");
    for (Qt::Key modifier : {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_Meta})
        QTest::keyClick(&window, modifier);
    EXPECT_EQ(page->keyField()->text(), "]") << "a modifier alone records nothing";
    // The first chord replaces the old key ] instead of being added to it.
    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(page->keyField()->text(), "Ctrl+K");
    // The exclamation mark is recorded without Shift, while the letter A sent after it keeps
    // Shift, as the expected sequence below shows. These are the second and third chords, so
    // recording goes on.
    QTest::keyClick(&window, Qt::Key_Exclam, Qt::ShiftModifier, 0);
    QKeyEvent shifted(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"));
    QApplication::sendEvent(&window, &shifted);
    EXPECT_TRUE(record->isChecked());
    // A QKeySequence holds at most four chords, so the fourth one ends the recording without a
    // click on the button.
    QTest::keyClick(&window, Qt::Key_F2);
    EXPECT_FALSE(record->isChecked()) << "stops after the fourth chord";
    EXPECT_EQ(record->text(), "Record");
    // The field holds native text, which differs between platforms. Parsing it back and comparing
    // sequences keeps the check independent of the spelling.
    EXPECT_EQ(QKeySequence::fromString(page->keyField()->text(), QKeySequence::NativeText),
              QKeySequence(Qt::CTRL | Qt::Key_K, Qt::Key_Exclam, Qt::SHIFT | Qt::Key_A, Qt::Key_F2));

    // Closing is swallowed while recording; a mouse press ends it.
    record->setChecked(true);
    EXPECT_FALSE(window.close());
    QTest::mouseClick(&window, Qt::LeftButton);
    EXPECT_FALSE(record->isChecked());
    EXPECT_TRUE(window.close());
    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
}

TEST_F(HotkeysPageTest, SaveAsksForTheRestartAndStoresCustomKeys)
{
    ScriptedDialogs boxes;
    buildFrames({1, 0});
    dialog->show();
    // No keeps the dialog open and stores nothing. The answers are used up one by one, so each
    // save needs its own.
    boxes.answers = {QMessageBox::No};
    dialog->onSaveSettings();
    EXPECT_EQ(boxes.questions, QStringList{kRestartQuestion}) << "asked even unchanged";
    EXPECT_TRUE(dialog->isVisible());

    QTreeWidgetItem *next = commandItem(page, QStringLiteral("next_image"));
    page->tree()->setCurrentItem(next);
    page->keyField()->setText(QStringLiteral("Ctrl+N"));
    boxes.answers = {QMessageBox::No};
    dialog->onSaveSettings();
    SettingsStore *settings = SettingsStore::instance();
    // Groups of the shared store must be closed again, or the prefix would stay on every later
    // key.
    settings->beginGroup(HotkeySettings::customKeysGroup());
    EXPECT_TRUE(settings->childKeys().isEmpty());
    settings->endGroup();

    // Yes closes the frames, asks for the restart and stores the keys. The group then holds one
    // entry, as only the changed command is written and not the whole table.
    boxes.answers = {QMessageBox::Yes};
    dialog->onSaveSettings();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(frames->frameCount(), 0);
    EXPECT_TRUE(frames->isRestartRequested());
    settings->beginGroup(HotkeySettings::customKeysGroup());
    EXPECT_EQ(settings->childKeys().size(), 1);
    settings->endGroup();

    HotkeySettings::instance()->loadHotkeys(); // as after the restart
    EXPECT_EQ(HotkeySettings::instance()->keySequence(QStringLiteral("next_image")), QKeySequence(Qt::CTRL | Qt::Key_N));
}

namespace {

// Applies the skins as the application does, through the module directory.
class SkinningDirectory : public ModuleDirectory
{
public:
    // Registers itself for as long as it lives, so it has to be created before a skin is applied;
    // the destructor leaves no directory registered.
    SkinningDirectory() { ModuleDirectory::setInstance(this); }
    ~SkinningDirectory() override { ModuleDirectory::setInstance(nullptr); }

    // This override and the ones down to hasExtraModule() answer with nothing; the tests here use
    // only the skin reload.
    Form *createFormForObjects(const SharedFormObjectsList &) const override { return nullptr; }
    Form *createForm(const QString &, const SharedFormObjectsList &) const override { return nullptr; }
    QStringList formObjectTypes(const QString &) const override { return {}; }
    QStringList exportedObjects(const QString &) const override { return {}; }
    ActionGroup *objectActions(const QString &, Form *) const override { return nullptr; }
    ActionGroup *formActions(Form *) const override { return nullptr; }
    ModuleMenus menus(BaseFrame *) const override { return {}; }
    bool hasNetworkModule() const override { return false; }
    bool hasStorageModule() const override { return false; }
    bool hasExtraModule() const override { return false; }
    // Reads the name from the store, so the new name must be stored before the call: black leads
    // to :/Common/skins/ui-black. If that resource is missing, the call is still counted, but the
    // style sheet stays as it was and the result is false.
    bool reloadSkin() const override
    {
        ++reloads;
        QFile skin(QStringLiteral(":/Common/skins/ui-%1")
                       .arg(SettingsStore::instance()->value(QStringLiteral("Skins/Skin_name")).toString()));
        if (!skin.open(QIODevice::ReadOnly))
            return false;
        qApp->setStyleSheet(QString::fromUtf8(skin.readAll()));
        return true;
    }
    // Mutable because reloadSkin() is const.
    mutable int reloads = 0;
};

class SkinsPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skin files and images are compiled-in resources and cannot be opened until they are
        // registered.
        loadCommonResources();
        SettingsStore::instance()->setValue(QStringLiteral("Skins/Skin_name"), QStringLiteral("gray"));
    }
    // The style sheet belongs to the application and would otherwise restyle the widgets of later
    // tests.
    void TearDown() override { qApp->setStyleSheet(QString()); }
};

} // namespace

TEST_F(SkinsPageTest, AClickStoresAndAppliesTheSkinAtOnce)
{
    SkinningDirectory directory;
    ScriptedDialogs boxes;
    SettingsDialog dialog(nullptr);
    dialog.show();
    auto *page = qobject_cast<SkinsSettingsPage *>(dialog.pages()->widget(SettingsDialog::SkinsPage));
    dialog.switchPage(SettingsDialog::SkinsPage, SettingsDialog::GeneralPage);
    ASSERT_EQ(page->buttons().size(), 3);
    EXPECT_TRUE(page->buttons().at(1)->isChecked()) << "Gray, the default";

    const QString before = qApp->styleSheet();
    QTest::mouseClick(page->buttons().at(2), Qt::LeftButton);
    EXPECT_EQ(SettingsStore::instance()->value(QStringLiteral("Skins/Skin_name")).toString(), "black");
    EXPECT_NE(qApp->styleSheet(), before);
    EXPECT_TRUE(qApp->styleSheet().contains("SkinSelectionFrame"));
    // Two clicks make two reloads, so neither building the dialog nor switching to the page
    // applied the skin by itself.
    QTest::mouseClick(page->buttons().at(2), Qt::LeftButton);
    EXPECT_EQ(directory.reloads, 2) << "the checked skin applies again";

    // Leaving the page, coming back and closing all pass without a question, because the click has
    // already stored the choice. Closing does not take it back either.
    dialog.switchPage(SettingsDialog::GeneralPage, SettingsDialog::SkinsPage);
    dialog.switchPage(SettingsDialog::SkinsPage, SettingsDialog::GeneralPage);
    dialog.onCloseSettings();
    EXPECT_TRUE(boxes.questions.isEmpty());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(SettingsStore::instance()->value(QStringLiteral("Skins/Skin_name")).toString(), "black");
}

TEST_F(SkinsPageTest, StoredNamesSelectTheirButton)
{
    struct Case
    {
        QString stored;
        int checked;
        bool logged;
    };
    // A name without a button, such as purple, falls back to button 0 and is logged as an error.
    // The three known names must leave no such line.
    const Case cases[] = {{"classic", 0, false}, {"gray", 1, false}, {"black", 2, false}, {"purple", 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        // Created before the dialog, so that it catches what the page logs while it loads.
        TestLog log;
        SettingsStore::instance()->setValue(QStringLiteral("Skins/Skin_name"), c.stored);
        SettingsDialog dialog(nullptr);
        auto *page = qobject_cast<SkinsSettingsPage *>(dialog.pages()->widget(SettingsDialog::SkinsPage));
        EXPECT_TRUE(page->buttons().at(c.checked)->isChecked());
        EXPECT_EQ(log.lines().contains("ERROR : no skin " + c.stored + " found"), c.logged);
    }
}

TEST_F(SkinsPageTest, ThePreviewIsAStudyListInAFloatingFrame)
{
    SkinPreviewWidget preview;
    SkinSelectionFrame *frame = preview.frame();
    // The frame is embedded in the preview widget and so is no window, although its form reports
    // the floating type.
    EXPECT_FALSE(frame->isWindow());
    auto *form = qobject_cast<SkinSelectionForm *>(frame->form());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->formType(), "STUDY_LIST_FORM");
    EXPECT_EQ(form->parentType(), Form::PT_FLOATING);
    EXPECT_EQ(frame->windowTitle(), "Style preview");
    ASSERT_NE(form->toolBar(), nullptr);
    EXPECT_EQ(form->toolBar()->objectName(), "skinToolBar");
    QStringList toolTips;
    for (QToolButton *button : form->toolBar()->findChildren<QToolButton *>()) {
        // Counts only buttons with both a tool tip and an icon, which leaves out helpers such as
        // the extension button that Qt adds to a tool bar.
        if (!button->toolTip().isEmpty() && !button->icon().isNull())
            toolTips.append(button->toolTip());
    }
    EXPECT_EQ(toolTips.size(), 5);
    ASSERT_NE(form->findChild<QStatusBar *>(QStringLiteral("statusBar")), nullptr);
    EXPECT_EQ(form->findChild<QStatusBar *>(QStringLiteral("statusBar"))->currentMessage(), "OK");
    // The buttons are found by object name, so renaming one in the frame breaks this check.
    for (const char *name : {"m_minimizeButton", "m_maximizeButton", "m_closeButton", "m_fullScreenButton", "m_dockButton"})
        EXPECT_FALSE(frame->findChild<QPushButton *>(QLatin1String(name))->icon().isNull()) << name;
}
