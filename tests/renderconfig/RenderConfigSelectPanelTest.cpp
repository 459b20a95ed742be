/*
 * Tests the configuration selection panel as a user meets it: an action that builds a row of
 * buttons and a menu in each container it is added to. Choosing a configuration or changing the
 * manager's groups makes the panel build that row anew, so the tests look the parts up again after
 * a change instead of keeping old pointers. A preview object links the panel to its editors and to
 * the window dialog by supplying study, series and frame. The tests with editors and real images
 * also set up global registries, which have to be taken down in a fixed order.
 */
#include "RenderConfigUiFixtures.h"

#include "BaseFrame.h"
#include "CreateRenderConfigFormAction.h"
#include "DicomFolderScan.h"
#include "DicomObject.h"
#include "DicomRasterImage.h"
#include "FrameManager.h"
#include "ImageView.h"
#include "ImageWindowLevelAction.h"
#include "ModuleInfo.h"
#include "ModuleRegistry.h"
#include "PixelDataCache.h"
#include "QtPrinters.h"
#include "RasterImage.h"
#include "RenderConfigForm.h"
#include "RenderConfigFormObject.h"
#include "RenderConfigSelectPanel.h"
#include "Series.h"
#include "ShowTransferFunctionAction.h"
#include "Study.h"
#include "StudyCollection.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The panel's widget in a container and its parts, left to right.
struct PanelWidget
{
    // Takes a snapshot of the current parts. A rebuild replaces them, so a new PanelWidget is
    // needed after each one. For a container that is not a tool bar, or does not hold the panel,
    // all pointers stay null.
    PanelWidget(QWidget *container, RenderConfigSelectPanel *panel)
    {
        auto *toolBar = qobject_cast<QToolBar *>(container);
        widget = toolBar ? toolBar->widgetForAction(panel) : nullptr;
        if (!widget)
            return;
        // Only direct children count, because widgets nested deeper may bring tool buttons of
        // their own. The children come in the order they were added, which gives each index its
        // meaning.
        const QList<QToolButton *> buttons = widget->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly);
        // With any other number of buttons the positions would be meaningless, so the pointers
        // stay null instead of naming the wrong button.
        if (buttons.size() == 4) {
            windowLevel = buttons.at(0);
            transferFunction = buttons.at(1);
            cluts = buttons.at(2);
            menuButton = buttons.at(3);
        }
        menu = widget->findChild<QMenu *>(QStringLiteral("configMenu"), Qt::FindDirectChildrenOnly);
    }

    QWidget *widget = nullptr;
    QToolButton *windowLevel = nullptr;
    QToolButton *transferFunction = nullptr;
    QToolButton *cluts = nullptr;
    QToolButton *menuButton = nullptr;
    QMenu *menu = nullptr;
};

QAction *configAction(QMenu *menu, int id)
{
    for (QAction *action : menu->actions()) {
        // An action with a sub-menu is searched but not compared itself: an empty QVariant
        // converts to 0, which is also a valid configuration id. The search goes depth first and
        // returns null when no entry has the id.
        if (action->menu()) {
            if (QAction *found = configAction(action->menu(), id))
                return found;
        } else if (action->data().toInt() == id) {
            return action;
        }
    }
    return nullptr;
}

// Takes the first argument of each emission, so it suits only signals that carry at least one,
// with the id in front.
QList<int> emittedIds(const QSignalSpy &spy)
{
    QList<int> ids;
    for (const QList<QVariant> &arguments : spy)
        ids.append(arguments.at(0).toInt());
    return ids;
}

// A module that produces the configuration editor, as the volume viewer will.
class EditorModule : public ModuleInfo
{
public:
    QStringList producedForms() override { return {QStringLiteral("RENDER_CONFIG_FORM")}; }
    QStringList exportedObjects(const QString &) override { return {}; }
    QStringList importedObjects(const QString &) override { return {}; }
    QStringList formObjectTypes(const QString &) override { return {QStringLiteral("RENDER_CONFIG_FORM_OBJECT")}; }
    Form *createForm(const QString &) override
    {
        // The count tells a newly opened editor from a reused one, which the pointer alone might
        // not once a form has been freed.
        ++formsCreated;
        return new RenderConfigForm(0);
    }
    ActionGroup *objectActions(const QString &, Form *) override { return nullptr; }
    ModuleMenus menus(BaseFrame *) override { return {}; }

    int formsCreated = 0;
};

class RenderConfigSelectPanelTest : public RenderConfigUiTest
{
protected:
    // A panel in a tool bar, as the forms place it.
    RenderConfigSelectPanel *addPanel()
    {
        // The panel belongs to the fixture's owner object, not to the tool bar, so removing it
        // from a bar does not delete it.
        auto *panel = new RenderConfigSelectPanel(&owner);
        toolBar.addAction(panel);
        panel->setToolBar(&toolBar);
        return panel;
    }

    // Study, series and frame are set independently and are not checked against each other, so a
    // test can also build an object with a piece missing.
    RenderConfigFormObject *previewObject(const QSharedPointer<Study> &study, const QString &seriesUid,
                                          const DicomFrameRef &frame)
    {
        auto *object = new RenderConfigFormObject;
        object->setStudy(study);
        object->setSeriesUID(seriesUid);
        object->setImageIdx(frame);
        return object;
    }

    // Declared before the tool bar and therefore destroyed after it: the bar goes first, then the
    // panels as children of this object.
    QObject owner;
    QToolBar toolBar;
};

} // namespace

TEST_F(RenderConfigSelectPanelTest, EmptyManagerGivesNoConfigurationAndOnlyGroupMenus)
{
    for (int id : manager()->renderConfigIds())
        manager()->removeRenderConfig(id);
    auto *panel = new RenderConfigSelectPanel(&owner);
    // -1 stands for no configuration; the configuration returned for it is empty.
    EXPECT_EQ(panel->currentConfigId(), -1);
    EXPECT_TRUE(panel->currentRenderConfig().name().isEmpty());

    QSignalSpy indexes(panel, SIGNAL(configIndexChanged(int)));
    toolBar.addAction(panel);
    // Building the widget for a container already reports the index, even when there is nothing to
    // choose.
    EXPECT_EQ(emittedIds(indexes), QList<int>{-1});
    const PanelWidget parts(&toolBar, panel);
    ASSERT_NE(parts.menu, nullptr);
    // Groups outlive their configurations, so each one still gets its sub-menu, only without
    // entries.
    ASSERT_EQ(parts.menu->actions().size(), manager()->groupIds().size());
    for (QAction *action : parts.menu->actions()) {
        ASSERT_NE(action->menu(), nullptr);
        EXPECT_EQ(action->menu()->objectName(), QStringLiteral("configSubMenu"));
        EXPECT_TRUE(action->menu()->actions().isEmpty());
    }
    EXPECT_TRUE(parts.menuButton->text().isEmpty());
    // The width does not follow the text, so the button keeps its 200 pixels even when empty.
    EXPECT_EQ(parts.menuButton->width(), 200);
}

TEST_F(RenderConfigSelectPanelTest, MenuGroupsConfigurationsAndChecksTheCurrentOne)
{
    // The default type is absolute and there are no tags, so no group takes this configuration and
    // it ends up at the top level of the menu.
    RenderConfig absolute;
    absolute.setName(QStringLiteral("Bone 3D"));
    const int absoluteId = manager()->addRenderConfig(absolute);
    RenderConfigSelectPanel *panel = addPanel();
    // A new panel starts with the first id of the manager, without being told.
    const int first = manager()->renderConfigIds().first();
    EXPECT_EQ(panel->currentConfigId(), first);

    const PanelWidget parts(&toolBar, panel);
    ASSERT_NE(parts.menu, nullptr);
    const QList<QAction *> top = parts.menu->actions();
    // Group sub-menus first, then the configurations of no group.
    ASSERT_EQ(top.size(), manager()->groupIds().size() + 1);
    EXPECT_EQ(top.last()->text(), QStringLiteral("Bone 3D"));
    EXPECT_EQ(top.last()->data().toInt(), absoluteId);
    QAction *current = configAction(parts.menu, first);
    ASSERT_NE(current, nullptr);
    EXPECT_TRUE(current->isChecked());
    EXPECT_EQ(parts.menuButton->text(), manager()->renderConfig(first).name());
    // The entry's text is the configuration's name and serves as the command id in the hotkey
    // settings, so both must stay equal for the shortcut to be found.
    EXPECT_EQ(current->shortcut(), HotkeySettings::instance()->keySequence(current->text()));
}

TEST_F(RenderConfigSelectPanelTest, ChoosingRebuildsOnceAndEmitsTheId)
{
    RenderConfigSelectPanel *panel = addPanel();
    const int current = panel->currentConfigId();
    QSignalSpy indexes(panel, SIGNAL(configIndexChanged(int)));
    PanelWidget before(&toolBar, panel);

    // Choosing the checked configuration again still rebuilds.
    configAction(before.menu, current)->trigger();
    // One emission for one choice; a second would mean that the container was rebuilt twice.
    EXPECT_EQ(emittedIds(indexes), QList<int>{current});
    // Lets the replaced parts go before the new ones are looked up. The pointers in "before" must
    // not be used from here on.
    flushDeletions();
    const PanelWidget after(&toolBar, panel);
    EXPECT_NE(after.widget, nullptr);
    EXPECT_TRUE(configAction(after.menu, current)->isChecked());

    indexes.clear();
    // Unlike a choice in the menu, setting the id that is already current does nothing. An unknown
    // id such as -5 is ignored as well, and the current one stays.
    panel->setCurrentConfigId(current);
    panel->setCurrentConfigId(-5);
    EXPECT_EQ(indexes.count(), 0);
    EXPECT_EQ(panel->currentConfigId(), current);

    const int other = manager()->renderConfigIds().last();
    panel->setCurrentConfigId(other);
    EXPECT_EQ(emittedIds(indexes), QList<int>{other});
    EXPECT_EQ(panel->currentRenderConfig().name(), manager()->renderConfig(other).name());
}

TEST_F(RenderConfigSelectPanelTest, EachContainerHoldingThePanelIsRebuiltOnce)
{
    RenderConfigSelectPanel *panel = addPanel();
    QSignalSpy indexes(panel, SIGNAL(configIndexChanged(int)));
    manager()->addGroup(RenderConfigGroup(QStringLiteral("More")));
    // configIndexChanged is sent once per container rebuilt, so its count serves here as the
    // number of rebuilds.
    EXPECT_EQ(indexes.count(), 1);

    // A second container, made the last parent, is rebuilt after the tool bar.
    QMenu other;
    other.addAction(panel);
    indexes.clear();
    manager()->addGroup(RenderConfigGroup(QStringLiteral("Even more")));
    EXPECT_EQ(indexes.count(), 2);

    // A container that no longer holds the panel is left alone.
    toolBar.removeAction(panel);
    other.removeAction(panel);
    indexes.clear();
    // With no container left there is nothing to rebuild, and the new choice goes unannounced.
    panel->setCurrentConfigId(manager()->renderConfigIds().last());
    EXPECT_EQ(indexes.count(), 0);
}

TEST_F(RenderConfigSelectPanelTest, UpdatesAndRemovalsOfConfigurations)
{
    RenderConfigSelectPanel *panel = addPanel();
    const int current = panel->currentConfigId();
    const int other = manager()->renderConfigIds().last();
    // One common list records the order across different signals, which separate spies could not
    // show.
    QStringList log;
    QObject::connect(panel, &RenderConfigSelectPanel::currentConfigChanged, [&] { log << "current"; });
    QObject::connect(panel, &RenderConfigSelectPanel::configUpdated,
                     [&](int id) { log << QStringLiteral("updated %1").arg(id); });
    QObject::connect(panel, &RenderConfigSelectPanel::configIndexChanged,
                     [&](int id) { log << QStringLiteral("index %1").arg(id); });
    QObject::connect(panel, &RenderConfigSelectPanel::configRemoved,
                     [&](int id) { log << QStringLiteral("removed %1").arg(id); });

    // The signals are sent by hand, so no data changes and only the panel's reaction is measured.
    emit manager()->renderConfigUpdated(other);
    emit manager()->renderConfigUpdated(current);
    // An update of another configuration is just passed on. For the current one
    // currentConfigChanged comes first, then configUpdated. No "index" entry appears, so an update
    // does not rebuild the widget.
    EXPECT_EQ(log, (QStringList{QStringLiteral("updated %1").arg(other), "current",
                                QStringLiteral("updated %1").arg(current)}));

    // The removed current configuration keeps its id.
    log.clear();
    manager()->removeRenderConfig(current);
    // The removal is reported before the rebuild, so listeners hear of it while the old row is
    // still being replaced.
    EXPECT_EQ(log, (QStringList{QStringLiteral("removed %1").arg(current), QStringLiteral("index %1").arg(current)}));
    EXPECT_EQ(panel->currentConfigId(), current);
    // The kept id no longer leads to a configuration, so the rebuilt button shows an empty name.
    EXPECT_TRUE(PanelWidget(&toolBar, panel).menuButton->text().isEmpty());
}

TEST_F(RenderConfigSelectPanelTest, WindowButtonFollowsTheConfigurationType)
{
    RenderConfig absolute;
    absolute.setName(QStringLiteral("Bone 3D"));
    const int absoluteId = manager()->addRenderConfig(absolute);
    RenderConfigSelectPanel *panel = addPanel();
    // The tool bar is never shown, so isVisible would be false for all its buttons. isHidden tells
    // only whether this button was hidden explicitly.
    EXPECT_FALSE(PanelWidget(&toolBar, panel).windowLevel->isHidden());

    panel->setCurrentConfigId(absoluteId);
    flushDeletions();
    PanelWidget parts(&toolBar, panel);
    EXPECT_TRUE(parts.windowLevel->isHidden());
    // The action is disabled along with the hidden button, so it cannot be triggered from
    // elsewhere either.
    EXPECT_FALSE(parts.windowLevel->defaultAction()->isEnabled());

    // The volume viewer's choice: the button stays, whatever the type.
    QToolBar volumeBar;
    auto *volumePanel = new RenderConfigSelectPanel(&owner);
    // Set before the panel enters the bar, so the first widget is already built with this choice.
    volumePanel->setWindowLevelByType(false);
    volumePanel->setCurrentConfigId(absoluteId);
    volumeBar.addAction(volumePanel);
    EXPECT_FALSE(PanelWidget(&volumeBar, volumePanel).windowLevel->isHidden());
}

TEST_F(RenderConfigSelectPanelTest, TransferFunctionButtonNeedsACompanion)
{
    RenderConfigSelectPanel *panel = addPanel();
    EXPECT_TRUE(PanelWidget(&toolBar, panel).transferFunction->isHidden());
    EXPECT_FALSE(panel->transferFunctionAction()->isEnabled());
    EXPECT_TRUE(panel->clutsAction()->isEnabled());

    QWidget companion;
    // The editor is placed in the companion's layout, so the companion needs one before it is
    // handed over.
    new QVBoxLayout(&companion);
    panel->setCompanionWidget(&companion);
    EXPECT_FALSE(PanelWidget(&toolBar, panel).transferFunction->isHidden());
    EXPECT_TRUE(panel->transferFunctionAction()->isEnabled());

    // Without a preview object there is nothing to edit, and the check mark says so.
    panel->transferFunctionAction()->trigger();
    // Triggering a checkable action flips its mark first, so the panel has to take the mark back
    // when no editor opens.
    EXPECT_EQ(panel->embeddedEditor(), nullptr);
    EXPECT_FALSE(panel->transferFunctionAction()->isChecked());

    // Shown and hidden again: the editor sits in the companion's layout meanwhile.
    QSharedPointer<Study> study(new Study(QStringLiteral("1.2.3"), nullptr));
    panel->setPreviewObject(previewObject(study, QStringLiteral("1.2.3.4"), DicomFrameRef(QStringLiteral("1.2.3.4.5"), 0)));
    QSignalSpy requests(panel, SIGNAL(previewObjectRequest()));
    panel->transferFunctionAction()->trigger();
    // Opening the editor first asks the viewer for an up-to-date preview object, once per opening.
    EXPECT_EQ(requests.count(), 1);
    ASSERT_NE(panel->embeddedEditor(), nullptr);
    EXPECT_TRUE(panel->embeddedEditor()->isEmbedded());
    EXPECT_EQ(companion.layout()->indexOf(panel->embeddedEditor()), 0);
    EXPECT_TRUE(panel->transferFunctionAction()->isChecked());
    const int current = panel->currentConfigId();
    panel->setCurrentConfigId(manager()->renderConfigIds().last());
    // The open editor is told about a choice made in the panel, so both show the same
    // configuration.
    EXPECT_EQ(panel->embeddedEditor()->viewerConfigId(), manager()->renderConfigIds().last());

    // The guarded pointer turns null when the form is really deleted. The panel forgets the form
    // at once, but the form itself is checked only after the deletions are flushed.
    QPointer<RenderConfigForm> editor = panel->embeddedEditor();
    panel->transferFunctionAction()->trigger();
    EXPECT_EQ(panel->embeddedEditor(), nullptr);
    EXPECT_FALSE(panel->transferFunctionAction()->isChecked());
    flushDeletions();
    EXPECT_TRUE(editor.isNull());
    // Choosing again once the editor is gone must not reach for the deleted form.
    panel->setCurrentConfigId(current);

    // Taking the companion away puts the button back to its first state, hidden and disabled.
    panel->setCompanionWidget(nullptr);
    EXPECT_FALSE(panel->transferFunctionAction()->isEnabled());
    EXPECT_TRUE(PanelWidget(&toolBar, panel).transferFunction->isHidden());
}

TEST_F(RenderConfigSelectPanelTest, WindowsAndPreviewObject)
{
    RenderConfigSelectPanel *panel = addPanel();
    QSignalSpy changes(panel, SIGNAL(windowLevelChanged()));
    // A recommended window needs a positive width. The refused width of 0 leaves nothing valid,
    // and the later refused -1 leaves the accepted 40/400 in force.
    EXPECT_FALSE(panel->setRecommendedWindowLevel(WindowLevel(40, 0)));
    EXPECT_FALSE(panel->effectiveWindowLevel().isValid());
    EXPECT_TRUE(panel->setRecommendedWindowLevel(WindowLevel(40, 400)));
    EXPECT_FALSE(panel->setRecommendedWindowLevel(WindowLevel(10, -1)));
    EXPECT_EQ(panel->effectiveWindowLevel().width(), 400.0);
    // Setting the recommended window is silent; only setWindowLevel sends windowLevelChanged.
    EXPECT_EQ(changes.count(), 0);

    panel->setWindowLevel(WindowLevel(-600, 1500));
    EXPECT_EQ(panel->effectiveWindowLevel().center(), -600.0);
    // An invalid window clears the explicit choice, so the centre falls back from -600 to the
    // recommended 40. This counts as a change too, which makes two signals.
    panel->setWindowLevel(WindowLevel());
    EXPECT_EQ(panel->effectiveWindowLevel().center(), 40.0);
    EXPECT_EQ(changes.count(), 2);

    // The preview object carries the current id to the editors' actions.
    QSharedPointer<Study> study(new Study(QStringLiteral("1.2.3"), nullptr));
    RenderConfigFormObject *object = previewObject(study, QStringLiteral("1.2.3.4"), DicomFrameRef());
    panel->setPreviewObject(object);
    panel->setPreviewObject(object);   // the same object again keeps one owner
    const int last = manager()->renderConfigIds().last();
    panel->setCurrentConfigId(last);
    // The panel writes its current id into the preview object, so an editor opened from it starts
    // with the right configuration.
    EXPECT_EQ(object->configIdx(), last);
    ASSERT_EQ(panel->clutsAction()->formObjects().size(), 1);
    // Both actions hold the very object that was set, not a copy, so later changes to it reach
    // either editor.
    EXPECT_EQ(panel->clutsAction()->formObjects().first().data(), object);
    EXPECT_EQ(panel->transferFunctionAction()->formObjects().first().data(), object);
}

TEST_F(RenderConfigSelectPanelTest, PrepareDialogRefusesEveryMissingPiece)
{
    RenderConfigSelectPanel *panel = addPanel();
    panel->setWindowLevel(WindowLevel(80, 350));
    QSharedPointer<Study> empty(new Study(QStringLiteral("1.2.3"), nullptr));
    // The series is known to the study but has no frames, which the last case below relies on.
    const QSharedPointer<Series> series = Study::getOrCreateSeries(empty, QStringLiteral("1.2.3.4"));
    struct Case
    {
        const char *name;
        RenderConfigFormObject *object;
    };
    // Each row gets one step further than the one before: no object, no study, a series the study
    // lacks, and a frame the series lacks. That way each check is reached on its own.
    const Case cases[] = {
        {"no preview object", nullptr},
        {"no study", previewObject(QSharedPointer<Study>(), QStringLiteral("1.2.3.4"), DicomFrameRef())},
        {"no series", previewObject(empty, QStringLiteral("9.9"), DicomFrameRef())},
        {"no frame", previewObject(empty, QStringLiteral("1.2.3.4"), DicomFrameRef(QStringLiteral("7.7"), 0))},
    };
    for (const Case &c : cases) {
        panel->setPreviewObject(c.object);
        WLSelectDialog dialog(true);
        dialog.setRecommendedWindowLevel(WindowLevel(40, 400));
        dialog.buildUi();
        // The panel has a valid window of 80/350, but a refusal must not hand it to the dialog, so
        // the dialog's window stays invalid.
        EXPECT_FALSE(panel->prepareWindowLevelDialog(dialog)) << c.name;
        EXPECT_FALSE(dialog.windowLevel().isValid()) << c.name;
    }
}

TEST_F(RenderConfigSelectPanelTest, ClutsOpensOneEditorAtATime)
{
    // The module has to be registered before the button is clicked, because the editor form is
    // created through it.
    ASSERT_TRUE(ModuleRegistry::createInstance());
    auto *module = new EditorModule;
    ModuleRegistry::instance()->addModule(module);
    ASSERT_TRUE(FrameManager::createInstance());
    FrameManager::instance()->initFrames();

    RenderConfigSelectPanel *panel = addPanel();
    // A copy for the monitor menu, made before the panel had a preview
    // object; like the menu's copies it belongs to the panel.
    QAction *copy = panel->clutsAction()->clone();
    QSharedPointer<Study> study(new Study(QStringLiteral("1.2.3"), nullptr));
    panel->setPreviewObject(previewObject(study, QStringLiteral("1.2.3.4"), DicomFrameRef(QStringLiteral("5"), 0)));
    QSignalSpy requests(panel, SIGNAL(previewObjectRequest()));

    // The button is looked up for each click, since an earlier one may have been replaced by a
    // rebuild.
    PanelWidget(&toolBar, panel).cluts->click();
    EXPECT_EQ(module->formsCreated, 1);
    RenderConfigForm *editor = panel->editorForm();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->selectPanel(), panel);
    EXPECT_EQ(editor->study(), study);

    PanelWidget(&toolBar, panel).cluts->click();
    // Both clicks ask for a preview object, but the second finds an editor already open and reuses
    // it.
    EXPECT_EQ(requests.count(), 2);
    EXPECT_EQ(module->formsCreated, 1);

    // The editor follows the viewer's choice, and the viewer the editor's.
    const int last = manager()->renderConfigIds().last();
    panel->setCurrentConfigId(last);
    EXPECT_EQ(editor->viewerConfigId(), last);
    const int first = manager()->renderConfigIds().first();
    // Sent by hand in place of a choice in the editor. The panel has to follow it, just as the
    // editor followed the panel above.
    emit editor->renderConfigChanged(first);
    EXPECT_EQ(panel->currentConfigId(), first);

    // Once its editor closed, the panel opens a new one.
    editor->prepareToClose();
    // The panel lets go of the editor as soon as it prepares to close, without waiting for its
    // deletion.
    EXPECT_EQ(panel->editorForm(), nullptr);
    PanelWidget(&toolBar, panel).cluts->click();
    EXPECT_EQ(module->formsCreated, 2);
    RenderConfigForm *second = panel->editorForm();
    ASSERT_NE(second, nullptr);
    // Closed so that the copied action has to open a new editor instead of finding this one.
    second->prepareToClose();
    copy->trigger();
    EXPECT_EQ(module->formsCreated, 3) << "the copy opens the editor for the panel's preview object";
    second = panel->editorForm();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->study(), study);

    // Destroying the panel tells the editor first, while the panel is whole.
    QSignalSpy closeRequests(second, SIGNAL(requestFormClose(Form *)));
    // Starts as false, so the check after the deletion also fails when panelClosed is never sent.
    bool wholeAtClose = false;
    QObject::connect(panel, &RenderConfigSelectPanel::panelClosed, [&] {
        // Evaluated inside the signal, while the destructor is running: the preview object and the
        // widget in the tool bar must both still be there.
        wholeAtClose = panel->previewObject() && toolBar.widgetForAction(panel) != nullptr;
    });
    // Deleting the panel directly also removes it from its owner's children, so the owner does not
    // delete it a second time.
    delete panel;
    EXPECT_TRUE(wholeAtClose);
    EXPECT_EQ(closeRequests.count(), 1);
    // The editor outlives the panel here and must no longer point to it.
    EXPECT_EQ(second->selectPanel(), nullptr);

    // The first frame owns the others: they go first.
    FrameManager *frames = FrameManager::instance();
    // Counts down, so the first frame is deleted last and no frame is deleted twice.
    for (int i = frames->frameCount() - 1; i >= 0; --i)
        delete frames->frame(i);
    // Taken down in reverse order of creation: frames, frame manager, then the registry whose
    // module made the forms.
    FrameManager::deleteInstance();
    ModuleRegistry::destroyInstance();
}

TEST_F(RenderConfigSelectPanelTest, RebuildsLeaveNoWindowActionsBehind)
{
    RenderConfigSelectPanel *panel = addPanel();
    // The window actions are searched below the panel, not below its widget. Replacing the widget
    // alone would therefore not show whether they are gone.
    auto windowActions = [panel] { return panel->findChildren<ImageWindowLevelAction *>().size(); };
    const int perWidget = windowActions();
    EXPECT_EQ(perWidget, 8);   // the button's action and its seven entries
    // If each rebuild left its eight actions behind, twenty rounds would add 160 to the first
    // eight, far too many to miss.
    for (int i = 0; i < 20; ++i) {
        emit manager()->renderConfigNameChanged(panel->currentConfigId());
        // Flushed in every round, so actions merely waiting for deletion are not counted as left
        // behind.
        flushDeletions();
    }
    EXPECT_EQ(windowActions(), perWidget);
}

TEST_F(RenderConfigSelectPanelTest, PreviewOfARealFrameFollowsThePreset)
{
    QTemporaryDir folder;
    // Copied into an empty folder of its own, so the scan finds one study and nothing else.
    ASSERT_TRUE(QFile::copy(pydicomTestFile(QStringLiteral("CT_small.dcm")), folder.filePath(QStringLiteral("CT_small.dcm"))));
    StudyCollection collection;
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(folder.path(), &collection, nullptr));
    ASSERT_EQ(collection.count(), 1);
    const QSharedPointer<Study> study = collection.studyAt(0);
    const QSharedPointer<Series> series = study->seriesAt(0);
    ASSERT_TRUE(series);
    // The cache has to exist before the types are registered with it.
    ASSERT_NE(PixelDataCache::create(), nullptr);
    // Frames of a type the cache knows are freed with it.
    ASSERT_TRUE(DicomObject::registerCacheTypes());

    // The dialog's preview holds the frame: it goes before the cache does.
    QImage pictures[2];
    {
        RenderConfigSelectPanel *panel = addPanel();
        panel->setPreviewObject(previewObject(study, series->seriesInstanceUid(), series->firstFrameRef()));
        WLSelectDialog dialog(true);
        dialog.setRecommendedWindowLevel(WindowLevel(40, 400));
        dialog.buildUi();
        ASSERT_TRUE(panel->prepareWindowLevelDialog(dialog));
        auto *preview = dialog.findChild<ImageView *>();
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->size(), QSize(300, 300));
        // Confirms that the frame can be read at all. Otherwise a failed comparison at the end
        // could come from the image rather than the presets.
        ASSERT_TRUE(DicomRasterImage::fromSeries(series.data(), series->firstFrameRef()).isValid());

        // Optional: when the variable names a folder, a picture of the dialog is saved there for
        // each preset; otherwise nothing is written.
        const QString captures = qEnvironmentVariable("ORBILUX_CAPTURE_DIR");
        const char *presets[2] = {"Lung", "Bones"};
        dialog.show();
        // A small virtual screen would squeeze the dialog below its natural size.
        dialog.resize(dialog.sizeHint());
        for (int i = 0; i < 2; ++i) {
            // The preset is found by its label. Should a label not exist, nothing is clicked and
            // both pictures would come out equal, which the comparison at the end reports.
            for (QRadioButton *button : dialog.findChildren<QRadioButton *>()) {
                if (button->text() == QLatin1String(presets[i]))
                    button->click();
            }
            // Only the preview is grabbed, because the whole dialog would differ by its checked
            // radio button alone.
            pictures[i] = preview->grab().toImage();
            // The name is lowered after the preset is filled in, so "Lung" gives
            // wl-dialog-lung.png.
            if (!captures.isEmpty())
                dialog.grab().save(QDir(captures).filePath(QStringLiteral("wl-dialog-%1.png").arg(presets[i]).toLower()));
        }
        dialog.hide();
    }
    // The pictures are declared outside the block, so they can be compared after the dialog and
    // its preview are gone.
    EXPECT_NE(pictures[0], pictures[1]);
    // Comes last, when the dialog that held the frame has already been destroyed at the end of the
    // block.
    PixelDataCache::destroy();
}
