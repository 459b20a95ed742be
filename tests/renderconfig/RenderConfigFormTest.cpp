/*
 * Exercises the form that lists volume rendering configurations, along with its row delegate, its
 * property dialogs and the rename, save and viewer paths around it. A test usually seeds the
 * manager, builds the form through the fixture, finds rows by their text and calls the form's
 * slots directly, then reads the outcome from the tree, the manager, signal spies or the file on
 * disk. The manager, the hotkey settings and hx_config.xml are shared beyond a single form, so
 * seeding comes before the form is built where the initial listing matters, and tests that create
 * the file delete it again. Modal dialogs are answered by a callback that has to be registered
 * before the slot that opens them.
 */
#include "RenderConfigUiFixtures.h"

#include "ChartView.h"
#include "ConfigEditorDialog.h"
#include "ConfigListDelegate.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "RenderConfigForm.h"
#include "RenderConfigFormObject.h"
#include "Study.h"
#include "StudyFormObject.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <memory>

namespace {

class RenderConfigFormTest : public RenderConfigUiTest
{
protected:
    // The form is destroyed first because its destruction can still save through the manager,
    // which the base class teardown may take away. The save switch is static, so it is turned off
    // here to keep a test that enabled it from affecting the next one.
    void TearDown() override
    {
        m_form.reset();
        RenderConfigManager::setSaveEnabled(false);
        RenderConfigUiTest::TearDown();
    }

    // Embedded mode is set before createContent, so the widgets are built for the chosen mode. The
    // returned pointer is owned by m_form and dangles once that is reset. On a second call the new
    // form is constructed before the assignment destroys the old one, so tests that need the old
    // one closed first reset m_form themselves.
    RenderConfigForm *makeForm(bool embedded = false)
    {
        m_form = std::make_unique<RenderConfigForm>(-1);
        m_form->setEmbedded(embedded);
        m_form->createContent();
        m_form->initialize();
        return m_form.get();
    }

    QTreeWidget *tree() const { return m_form->configTree(); }

    // Visits group rows and configuration rows alike, in tree order, and returns the first exact
    // match in column 0, or nullptr. Some tests rely on the nullptr to show that a row is gone.
    QTreeWidgetItem *itemNamed(const QString &text) const
    {
        for (QTreeWidgetItemIterator it(tree()); *it; ++it) {
            if ((*it)->text(0) == text)
                return *it;
        }
        return nullptr;
    }

    // The item must not be null. A row without data under this role would read as 0, which is also
    // an id that the manager accepts, so call this on configuration rows only.
    int idOf(const QTreeWidgetItem *item) const { return item->data(0, RenderConfigForm::ConfigIdRole).toInt(); }

    // With the default type the row lands at the top level of the tree, outside WL. The returned
    // id stays the handle to the configuration when its name or type changes later.
    int addCustom(const QString &name, int type = RenderConfig::AbsoluteType, const QStringList &tags = {})
    {
        RenderConfig config;
        config.setName(name);
        config.setType(type);
        config.setTags(tags);
        config.setMarked(false);
        return manager()->addRenderConfig(config);
    }

    // Null until makeForm runs; tree() and itemNamed() dereference it without a check. Resetting
    // it is how tests close the form.
    std::unique_ptr<RenderConfigForm> m_form;
};

// Direct children only, column 0, in row order.
QStringList childTexts(const QTreeWidgetItem *item)
{
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i)
        texts.append(item->child(i)->text(0));
    return texts;
}

} // namespace

TEST_F(RenderConfigFormTest, ListsGroupsAndConfigurationsAndStartsReadOnly)
{
    RenderConfigForm *form = makeForm();
    // Asserted rather than expected because the next line takes row 0 and dereferences it.
    ASSERT_EQ(tree()->topLevelItemCount(), 1);
    QTreeWidgetItem *wl = tree()->topLevelItem(0);
    EXPECT_EQ(wl->text(0), QStringLiteral("WL"));
    // RemovingTheCurrentConfigurationSelectsTheOneAbove uses index 5 as the last of these six
    // rows, so a change in the number of built-ins has to be made there too.
    EXPECT_EQ(wl->childCount(), 6);
    for (const QString &name : childTexts(wl))
        EXPECT_TRUE(name.startsWith(QStringLiteral("[WL]"))) << name.toStdString();
    EXPECT_FALSE(wl->child(0)->flags() & Qt::ItemIsEditable) << "built-ins keep their names";

    EXPECT_EQ(form->findChild<QGroupBox *>(QStringLiteral("Configurations"))->title(), QStringLiteral("CLUTs:"));
    EXPECT_TRUE(form->chartView()->isReadOnly());
    EXPECT_FALSE(form->findChild<QGroupBox *>(QStringLiteral("ColorSettings"))->isEnabled());
    EXPECT_FALSE(form->removeConfigAction()->isEnabled());
    EXPECT_FALSE(form->resetConfigAction()->isEnabled());
    // A new form selects nothing, which is why the chart is read-only and the remove and reset
    // actions start disabled.
    EXPECT_EQ(form->currentItem(), nullptr);
    auto *delegate = qobject_cast<ConfigListDelegate *>(tree()->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    EXPECT_EQ(delegate->maxLength(), 30);
}

// Each case stores a configuration in the manager and passes only its id to rowFont, which looks
// up origin and mark itself. Marking matters for custom ones: unmarked gives italic, marked gives
// bold without italic.
TEST_F(RenderConfigFormTest, RowFontsTellTheOrigin)
{
    struct Case
    {
        const char *what;
        int origin;
        bool marked;
        bool bold;
        bool italic;
    };
    const Case cases[] = {
        {"default origin", RenderConfig::DefaultOrigin, false, false, false},
        {"custom", RenderConfig::CustomOrigin, false, false, true},
        {"custom while marked", RenderConfig::CustomOrigin, true, true, false},
        {"built-in", RenderConfig::BuiltInOrigin, false, true, false},
    };
    // The base font starts with both attributes on, so a case that expects false passes only if
    // rowFont clears the attribute instead of merely leaving it unset.
    QFont base;
    base.setBold(true);
    base.setItalic(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RenderConfig config;
        config.setName(QString::fromLatin1(c.what));
        config.setOrigin(c.origin);
        config.setMarked(c.marked);
        const QFont font = ConfigListDelegate::rowFont(base, manager()->addRenderConfig(config));
        EXPECT_EQ(font.bold(), c.bold);
        EXPECT_EQ(font.italic(), c.italic);
    }
    // The id -1 belongs to no configuration and selects the group row style.
    EXPECT_TRUE(ConfigListDelegate::rowFont(base, -1).bold()) << "group rows";
}

TEST_F(RenderConfigFormTest, AddClutCopiesTheCurrentOneUnderAFreeName)
{
    RenderConfigForm *form = makeForm();
    QSignalSpy changed(form, &RenderConfigForm::renderConfigChanged);

    // Nothing is current yet, so this creates a default configuration instead of a copy.
    form->onAddConfig();
    QTreeWidgetItem *fresh = form->currentItem();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->text(0), QStringLiteral("New CLUT"));
    const RenderConfig &config = manager()->renderConfig(idOf(fresh));
    EXPECT_EQ(config.mode(), RenderConfig::DefaultMode);
    EXPECT_TRUE(config.chartNames().isEmpty());
    EXPECT_EQ(tree()->currentItem(), fresh);
    // Qt's item view creates the line edit as a descendant of the tree only while a row is being
    // edited, so finding one proves that renaming has started.
    EXPECT_NE(tree()->findChild<QLineEdit *>(), nullptr) << "open for renaming";
    EXPECT_TRUE(fresh->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(changed.count(), 1);

    tree()->setCurrentItem(itemNamed(QStringLiteral("[WL]Grey level")));
    form->onAddConfig();
    EXPECT_EQ(form->currentItem()->text(0), QStringLiteral("Copy of [WL]Grey level"));
    EXPECT_TRUE(form->removeConfigAction()->isEnabled());
    // The previous add made the copy current, so the source is selected again; otherwise the next
    // add would copy the copy. With "Copy of [WL]Grey level" already taken, the second copy gets
    // the suffix " (2)".
    tree()->setCurrentItem(itemNamed(QStringLiteral("[WL]Grey level")));
    form->onAddConfig();
    EXPECT_EQ(form->currentItem()->text(0), QStringLiteral("Copy of [WL]Grey level (2)"));

    // The tree's current row and the viewer's choice are both cleared so that there is nothing to
    // copy. "New CLUT" is still in use from the first add, hence "New CLUT (2)".
    tree()->setCurrentItem(nullptr);
    m_form->onViewerConfigComboBoxChanged(-1);
    form->onAddConfig();
    EXPECT_EQ(form->currentItem()->text(0), QStringLiteral("New CLUT (2)")) << "nothing current: a new one";
    EXPECT_TRUE(form->isModified());
}

TEST_F(RenderConfigFormTest, GroupRowsEnableOnlyWhatAppliesToGroups)
{
    RenderConfigForm *form = makeForm();
    tree()->setCurrentItem(itemNamed(QStringLiteral("WL")));
    EXPECT_FALSE(form->addConfigAction()->isEnabled());
    EXPECT_FALSE(form->resetConfigAction()->isEnabled());
    EXPECT_FALSE(form->removeConfigAction()->isEnabled()) << "a built-in group";
    EXPECT_TRUE(form->editConfigAction()->isEnabled());
    EXPECT_TRUE(form->addGroupAction()->isEnabled());

    RenderConfigGroup custom(QStringLiteral("Mine"), {QStringLiteral("MR")});
    custom.setOrigin(RenderConfig::CustomOrigin);
    manager()->addGroup(custom);
    EXPECT_EQ(form->currentItem(), nullptr) << "the tree is rebuilt";
    // Adding a group rebuilds the tree, so item pointers fetched earlier are no longer valid and
    // the row has to be looked up again by name.
    tree()->setCurrentItem(itemNamed(QStringLiteral("Mine")));
    EXPECT_TRUE(form->removeConfigAction()->isEnabled());
    form->onRemoveConfig();
    EXPECT_EQ(itemNamed(QStringLiteral("Mine")), nullptr);
    EXPECT_FALSE(form->isModified()) << "groups do not make the form save";
}

// The rows run WL with its six children, then Top A, then Top B. Removing Top B selects Top A;
// removing Top A steps up past the WL group row's level to its last child.
TEST_F(RenderConfigFormTest, RemovingTheCurrentConfigurationSelectsTheOneAbove)
{
    addCustom(QStringLiteral("Top A"));
    addCustom(QStringLiteral("Top B"));
    RenderConfigForm *form = makeForm();

    tree()->setCurrentItem(itemNamed(QStringLiteral("Top B")));
    form->onRemoveConfig();
    EXPECT_EQ(form->currentItem(), itemNamed(QStringLiteral("Top A")));
    EXPECT_EQ(tree()->currentItem(), form->currentItem());

    // Above "Top A" stands the last WL row: group rows are skipped.
    form->onRemoveConfig();
    ASSERT_NE(form->currentItem(), nullptr);
    EXPECT_EQ(form->currentItem()->text(0), tree()->topLevelItem(0)->child(5)->text(0));
    EXPECT_TRUE(form->isModified());

    // A configuration removed elsewhere leaves the current one alone.
    QTreeWidgetItem *current = form->currentItem();
    const int other = addCustom(QStringLiteral("Elsewhere"));
    manager()->removeRenderConfig(other);
    // Comparing pointers also shows that adding and removing a single configuration does not
    // rebuild the tree, unlike adding a group.
    EXPECT_EQ(form->currentItem(), current);
    EXPECT_EQ(itemNamed(QStringLiteral("Elsewhere")), nullptr);
}

// A configuration's name doubles as its hotkey command, so a new name must be neither empty nor in
// use by another command. The test changes the item text directly, as the in-place editor would,
// and the form either stores the name or puts the old one back.
TEST_F(RenderConfigFormTest, RenamesInPlaceRefuseNamesThatAreCommandsAlready)
{
    const int mine = addCustom(QStringLiteral("Mine"));
    const int other = addCustom(QStringLiteral("Other"));
    HotkeySettings *hotkeys = HotkeySettings::instance();
    hotkeys->setCustomKeySequence(QStringLiteral("Mine"), QKeySequence(QStringLiteral("Ctrl+M")));
    hotkeys->setCustomKeySequence(QStringLiteral("Other"), QKeySequence(QStringLiteral("Ctrl+O")));
    // Remembered up front so the check after the loop can show that a refused rename did not
    // disturb the existing command's key.
    const QKeySequence exitKey = hotkeys->keySequence(QStringLiteral("exit_application"));
    makeForm();
    QTreeWidgetItem *item = itemNamed(QStringLiteral("Mine"));
    tree()->setCurrentItem(item);

    for (const QString &refused : {QString(), QStringLiteral("exit_application"), QStringLiteral("Other")}) {
        SCOPED_TRACE(refused.toStdString());
        // A new capture for each name, so the count of one below means one warning per refusal.
        LogCapture log;
        // The form reacts to the item change within this call, so the text has already been
        // restored when the next line reads it.
        item->setText(0, refused);
        EXPECT_EQ(item->text(0), QStringLiteral("Mine")) << "the stored name again";
        EXPECT_EQ(manager()->renderConfig(mine).name(), QStringLiteral("Mine"));
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines().first().startsWith(QStringLiteral("WARN "))) << log.lines().first().toStdString();
    }
    EXPECT_EQ(hotkeys->keySequence(QStringLiteral("Mine")), QKeySequence(QStringLiteral("Ctrl+M")));
    EXPECT_EQ(hotkeys->keySequence(QStringLiteral("Other")), QKeySequence(QStringLiteral("Ctrl+O")));
    EXPECT_EQ(hotkeys->keySequence(QStringLiteral("exit_application")), exitKey);
    EXPECT_EQ(manager()->renderConfig(other).name(), QStringLiteral("Other"));

    item->setText(0, QStringLiteral("Lungs soft"));
    EXPECT_EQ(manager()->renderConfig(mine).name(), QStringLiteral("Lungs soft"));
    // An accepted rename carries the key sequence over: Ctrl+M moves from "Mine" to "Lungs soft".
    EXPECT_EQ(hotkeys->keySequence(QStringLiteral("Lungs soft")), QKeySequence(QStringLiteral("Ctrl+M")));
}

TEST_F(RenderConfigFormTest, EditingTheTypeMovesTheRowToItsGroup)
{
    const int id = addCustom(QStringLiteral("Loose"));
    RenderConfigForm *form = makeForm();
    QTreeWidgetItem *item = itemNamed(QStringLiteral("Loose"));
    ASSERT_EQ(item->parent(), nullptr);
    tree()->setCurrentItem(item);

    // Registered before onEditConfig, because the modal dialog holds that call until the callback
    // closes it. The dialog's check box decides between the default mode and MIP.
    whenModal<ConfigEditorDialog>([](ConfigEditorDialog *dialog) {
        auto *type = dialog->findChild<QComboBox *>();
        type->setCurrentIndex(type->findText(QStringLiteral("Window")));
        dialog->findChild<QCheckBox *>()->setChecked(true);
        dialog->accept();
    });
    form->onEditConfig();
    EXPECT_EQ(manager()->renderConfig(id).type(), RenderConfig::WindowType);
    EXPECT_EQ(manager()->renderConfig(id).mode(), RenderConfig::MipMode);
    ASSERT_NE(item->parent(), nullptr);
    EXPECT_EQ(item->parent()->text(0), QStringLiteral("WL"));
    // The same item object is re-parented rather than recreated, so pointers to it survive the
    // move and it remains current.
    EXPECT_EQ(form->currentItem(), item) << "the moved row stays current";

    // Type 1 under a group stays; a rejected dialog changes nothing.
    whenModal<ConfigEditorDialog>([](ConfigEditorDialog *dialog) { dialog->accept(); });
    form->onEditConfig();
    EXPECT_EQ(item->parent()->text(0), QStringLiteral("WL"));
    whenModal<ConfigEditorDialog>([](ConfigEditorDialog *dialog) {
        auto *type = dialog->findChild<QComboBox *>();
        type->setCurrentIndex(type->findText(QStringLiteral("Absolute")));
        dialog->reject();
    });
    form->onEditConfig();
    EXPECT_EQ(manager()->renderConfig(id).type(), RenderConfig::WindowType);
}

TEST_F(RenderConfigFormTest, GroupEditsReachTheManagerOnlyWhenTheyChangeSomething)
{
    RenderConfigGroup custom(QStringLiteral("Mine"), {QStringLiteral("CT"), QStringLiteral("MR")});
    custom.setOrigin(RenderConfig::CustomOrigin);
    const int group = manager()->addGroup(custom);
    RenderConfigForm *form = makeForm();
    // The spies are attached after the group is added and the form is built, so they count only
    // what the edits cause.
    QSignalSpy names(manager(), &RenderConfigManager::groupNameChanged);
    QSignalSpy tags(manager(), &RenderConfigManager::groupRequiredTagsChanged);

    tree()->setCurrentItem(itemNamed(QStringLiteral("Mine")));
    whenModal<ConfigGroupEditorDialog>([](ConfigGroupEditorDialog *dialog) { dialog->accept(); });
    form->onEditConfig();
    EXPECT_EQ(names.count(), 0);
    EXPECT_EQ(tags.count(), 0);

    tree()->setCurrentItem(itemNamed(QStringLiteral("Mine")));
    whenModal<ConfigGroupEditorDialog>([](ConfigGroupEditorDialog *dialog) {
        auto *list = dialog->findChild<QListWidget *>();
        // Swapping CT and MR keeps the same set of tags but changes their order, and that counts
        // as a change: one tags signal, next to one for the new name.
        list->item(0)->setText(QStringLiteral("MR"));
        list->item(1)->setText(QStringLiteral("CT"));
        dialog->findChild<QLineEdit *>()->setText(QStringLiteral("Renamed"));
        dialog->accept();
    });
    form->onEditConfig();
    EXPECT_EQ(names.count(), 1);
    EXPECT_EQ(tags.count(), 1);
    EXPECT_EQ(manager()->group(group).requiredTags(), (QStringList{QStringLiteral("MR"), QStringLiteral("CT")}));
    EXPECT_NE(itemNamed(QStringLiteral("Renamed")), nullptr);
}

// The form announces its own edits through the manager's signal, which it also listens to, so it
// has to ignore the echo. notifyConfigUpdated raises the manager's signal once without a re-read,
// while the same signal emitted from elsewhere makes the form re-read, provided the id is that of
// the current row.
TEST_F(RenderConfigFormTest, OwnUpdatesAreNotReReadOthersAre)
{
    RenderConfigForm *form = makeForm();
    QTreeWidgetItem *grey = itemNamed(QStringLiteral("[WL]Grey level"));
    tree()->setCurrentItem(grey);
    QSignalSpy updated(manager(), &RenderConfigManager::renderConfigUpdated);
    QSignalSpy reread(form, &RenderConfigForm::renderConfigChanged);

    form->notifyConfigUpdated(idOf(grey));
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(reread.count(), 0);

    emit manager()->renderConfigUpdated(idOf(grey));
    EXPECT_EQ(reread.count(), 1);
    emit manager()->renderConfigUpdated(idOf(grey) + 1);
    EXPECT_EQ(reread.count(), 1) << "other configurations are not the form's business";

    // Closing the selection panel asks for the whole form to be closed and leaves the form without
    // a panel.
    QSignalSpy closing(form, &Form::requestFormClose);
    form->onRenderConfigSelectPanelClosed();
    EXPECT_EQ(closing.count(), 1);
    EXPECT_EQ(form->selectPanel(), nullptr);
}

TEST_F(RenderConfigFormTest, SavesOnCloseOnlyAfterAddingRemovingOrResetting)
{
    // The fixture's teardown switches this off again.
    RenderConfigManager::setSaveEnabled(true);
    RenderConfigForm *form = makeForm();
    tree()->setCurrentItem(itemNamed(QStringLiteral("[WL]Grey level")));
    form->notifyConfigUpdated(idOf(form->currentItem()));
    // Destroying the form is the moment of saving. notifyConfigUpdated alone does not mark the
    // form as modified, so no file appears.
    m_form.reset();
    EXPECT_FALSE(QFile::exists(QStringLiteral("hx_config.xml"))) << "in-place edits alone";

    form = makeForm();
    tree()->setCurrentItem(itemNamed(QStringLiteral("[WL]Grey level")));
    form->onAddConfig();
    m_form.reset();
    QFile saved(QStringLiteral("hx_config.xml"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains("Copy of [WL]Grey level"));
    saved.close();
    // Both the file and its backup are removed so that a manager created later in the same
    // directory does not load them.
    QFile::remove(QStringLiteral("hx_config.xml"));
    QFile::remove(QStringLiteral("hx_config.xml.bak"));
}

TEST_F(RenderConfigFormTest, MalformedPresetsFileListsTheBuiltInsAndStaysUntouched)
{
    // The manager is recreated so that it reads the file written below; the instance that the
    // fixture set up had already loaded its configurations.
    RenderConfigManager::destroyInstance();
    const QByteArray malformed("<voxelmodel><config name=\"Broken\" type=\"window\"><chart name=");
    {
        QFile file(QStringLiteral("hx_config.xml"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(malformed);
    }
    ASSERT_TRUE(RenderConfigManager::createInstance());
    HotkeySettings::instance()->loadHotkeys();
    RenderConfigForm *form = makeForm();
    EXPECT_EQ(itemNamed(QStringLiteral("Broken")), nullptr);
    EXPECT_EQ(tree()->topLevelItem(0)->childCount(), 6);
    // Adding marks the form as modified before it is closed; the file must then still match the
    // original bytes exactly.
    form->onAddConfig();
    m_form.reset();
    QFile file(QStringLiteral("hx_config.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), malformed);
    file.close();
    QFile::remove(QStringLiteral("hx_config.xml"));
}

TEST_F(RenderConfigFormTest, EmbeddedShowsTheChartAndTheSettingsAndFollowsTheViewer)
{
    RenderConfigForm *form = makeForm(true);
    form->resize(900, 250);
    // isVisible is true only when the ancestors are shown too, so the checks below need the form
    // on screen.
    form->show();
    auto *settings = form->findChild<QFrame *>(QStringLiteral("settingsPanel"));
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(settings->width(), 320);
    EXPECT_TRUE(form->chartView()->isVisible());
    EXPECT_FALSE(form->findChild<QGroupBox *>(QStringLiteral("Configurations"))->isVisible());
    // The chart view is visible while this group box is not, so in embedded mode the view cannot
    // be sitting inside it. The three group boxes exist but stay hidden, whereas seriesPanel is
    // not created at all.
    EXPECT_FALSE(form->findChild<QGroupBox *>(QStringLiteral("Chart"))->isVisible());
    EXPECT_FALSE(form->findChild<QGroupBox *>(QStringLiteral("Slices"))->isVisible());
    EXPECT_EQ(form->findChild<QFrame *>(QStringLiteral("seriesPanel")), nullptr);

    const int spectrum = idOf(itemNamed(QStringLiteral("[WL]Spectrum")));
    QSignalSpy changed(form, &RenderConfigForm::renderConfigChanged);
    form->onViewerConfigComboBoxChanged(spectrum);
    ASSERT_NE(form->currentItem(), nullptr);
    EXPECT_EQ(idOf(form->currentItem()), spectrum);
    EXPECT_EQ(changed.count(), 1);
    // Choosing the id that is already current emits nothing, so the count stays at 1.
    form->onViewerConfigComboBoxChanged(spectrum);
    EXPECT_EQ(changed.count(), 1) << "already current";
}

// Both objects share one valid study, so a refusal can come only from the number or the type of
// the objects: two of the right type, one of a plain type, or none. A refused list leaves the
// study null and the general tooltip in place. The forms here never call createContent, so taking
// objects has to work before any widgets exist.
TEST_F(RenderConfigFormTest, OnlyOneRenderConfigurationObjectIsTaken)
{
    QSharedPointer<Study> study(new Study(QStringLiteral("1.2.3"), nullptr));
    auto config = QSharedPointer<RenderConfigFormObject>::create();
    config->setStudy(study);
    auto plain = QSharedPointer<StudyFormObject>::create();
    plain->setStudy(study);
    const SharedFormObjectsList refused[] = {
        {config.staticCast<BaseFormObject>(), config.staticCast<BaseFormObject>()},
        {plain.staticCast<BaseFormObject>()},
        {},
    };
    for (const SharedFormObjectsList &objects : refused) {
        // A new form for each list, so an earlier one cannot influence the result.
        RenderConfigForm form(-1);
        form.setFormObjects(objects);
        EXPECT_TRUE(form.study().isNull());
        EXPECT_EQ(form.tabToolTip(), QStringLiteral("Volume rendering configurations"));
    }
    RenderConfigForm form(-1);
    form.setFormObjects({config.staticCast<BaseFormObject>()});
    EXPECT_EQ(form.study(), study);
    EXPECT_TRUE(form.tabToolTip().startsWith(QStringLiteral("Patient: ")));
}

TEST_F(RenderConfigFormTest, PropertyDialogs)
{
    // A copy, so changing type and mode here leaves the manager's built-in as it was.
    RenderConfig builtIn = manager()->renderConfig(0);
    builtIn.setType(RenderConfig::WindowType);
    builtIn.setMode(RenderConfig::MipMode);
    ConfigEditorDialog readOnly(builtIn, false);
    EXPECT_FALSE(readOnly.findChild<QGroupBox *>(QStringLiteral("Properties"))->isEnabled());
    EXPECT_FALSE(readOnly.findChild<QGroupBox *>(QStringLiteral("Tags"))->isEnabled());
    // The dialog has not been shown yet, so isVisible would be false for every child; isHidden
    // tells which buttons were hidden explicitly.
    EXPECT_TRUE(readOnly.findChild<QPushButton *>(QStringLiteral("AddTagButton"))->isHidden());
    EXPECT_TRUE(readOnly.findChild<QPushButton *>(QStringLiteral("RemoveTagButton"))->isHidden());
    EXPECT_TRUE(readOnly.isMip());
    EXPECT_EQ(readOnly.type(), 1);
    EXPECT_EQ(readOnly.findChild<QComboBox *>()->currentText(), QStringLiteral("Window"));
    EXPECT_EQ(readOnly.windowTitle(), QStringLiteral("CLUT - ") + builtIn.name());
    // OK has to work even though the property and tag boxes are disabled. The callback finds the
    // button by its text and clicks it while exec is running.
    whenModal<ConfigEditorDialog>([](ConfigEditorDialog *dialog) {
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("OK"))
                button->click();
        }
    });
    EXPECT_EQ(readOnly.exec(), QDialog::Accepted);

    RenderConfig custom;
    // The duplicate and the empty tag are deliberate: the dialog must hand them back unchanged and
    // in order.
    custom.setTags({QStringLiteral("CT"), QString(), QStringLiteral("CT")});
    ConfigEditorDialog editable(custom, true);
    EXPECT_FALSE(editable.isMip());
    EXPECT_EQ(editable.type(), 0);
    // Without a current row the remove button does nothing, so all three tags remain.
    editable.findChild<QListWidget *>()->setCurrentRow(-1);
    editable.findChild<QPushButton *>(QStringLiteral("RemoveTagButton"))->click();
    EXPECT_EQ(editable.tags(), (QStringList{QStringLiteral("CT"), QString(), QStringLiteral("CT")}))
        << "taken as typed; nothing removed without a current row";
    editable.findChild<QPushButton *>(QStringLiteral("AddTagButton"))->click();
    EXPECT_EQ(editable.tags().last(), QStringLiteral("New tag"));
    // Adding takes the list from 3 to 4 tags and makes a row current, which is why this click,
    // unlike the earlier one, removes something and brings it back to 3.
    editable.findChild<QPushButton *>(QStringLiteral("RemoveTagButton"))->click();
    EXPECT_EQ(editable.tags().size(), 3);

    ConfigGroupEditorDialog fresh;
    // Stays null if no button reads "OK", which the assertion after the loop catches before it is
    // dereferenced.
    QPushButton *ok = nullptr;
    for (QPushButton *button : fresh.findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("OK"))
            ok = button;
    }
    ASSERT_NE(ok, nullptr);
    EXPECT_FALSE(ok->isEnabled());
    // The button follows each change of the name: enabled with "x", disabled again once the field
    // is cleared.
    fresh.findChild<QLineEdit *>()->setText(QStringLiteral("x"));
    EXPECT_TRUE(ok->isEnabled());
    fresh.findChild<QLineEdit *>()->clear();
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(fresh.windowTitle(), QStringLiteral("CLUT group"));
}
