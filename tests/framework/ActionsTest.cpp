/*
 * Exercises create-form actions, tool actions, action groups and the tool bar buttons that show
 * them. The fixture builds a module registry, a fake module and one frame for every test;
 * triggering a create-form action asks the module for a form, which then lands in the frame's
 * tabs, so tests compare the module's counter with the tab count. Tests of tools and plain groups
 * need no frames and do without the fixture. Many cases drive a single action through several
 * states, so later expectations depend on the lines before them.
 */
#include "FrameworkFakes.h"

#include "AnnotationAction.h"
#include "BaseFrame.h"
#include "CustomToolButton.h"
#include "FormAction.h"
#include "FormManager.h"
#include "FrameManager.h"
#include "ModuleRegistry.h"
#include "ObjectActionGroup.h"
#include "SettingsStore.h"
#include "ToolAction.h"
#include "ToolButton.h"
#include "ToolWidgetAction.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QToolBar>

namespace {

const QString kImage = QStringLiteral("DCM_IMAGE_FORM_OBJECT");
const QString kStudy = QStringLiteral("STUDY_FORM_OBJECT");
const QString kEcg = QStringLiteral("ECG_FORM_OBJECT");

// Writes separators as "|", so comparing one list checks the texts, their order and the places of
// the separators together. Null entries are not handled: pass the actions of a menu or group, not
// subActions(), which may hold nulls.
QStringList texts(const QList<QAction *> &actions)
{
    QStringList result;
    for (QAction *action : actions)
        result.append(action->isSeparator() ? QStringLiteral("|") : action->text());
    return result;
}

// A registry with the test module and the frames of the screens (one under offscreen).
class ActionsTest : public ::testing::Test
{
protected:
    // The registry and its module exist before the frames are made, and TearDown takes things down
    // in the reverse order.
    void SetUp() override
    {
        // One frame, whatever monitor layout an earlier test stored.
        SettingsStore::instance()->remove(QStringLiteral("countMonitorUse"));
        ASSERT_TRUE(ModuleRegistry::createInstance());
        // Handed to the registry on the next line and not deleted here; the pointer is kept so
        // that tests can set the module's switches and read its counters.
        module = new TestModule;
        ModuleRegistry::instance()->addModule(module);
        ASSERT_TRUE(FrameManager::createInstance());
        FrameManager::instance()->initFrames();
    }
    void TearDown() override
    {
        // The first frame owns the others: they go first.
        FrameManager *frames = FrameManager::instance();
        // Counting down leaves frame 0 for last. Deleting it first would destroy the other frames
        // before the loop reached them.
        for (int i = frames->frameCount() - 1; i >= 0; --i)
            delete frames->frame(i);
        FrameManager::deleteInstance();
        ModuleRegistry::destroyInstance();
    }

    static int tabCount(int frame) { return FrameManager::instance()->frame(frame)->formManager()->count(); }

    TestModule *module = nullptr;
    // Parent for actions that live on a test's stack. Such an action is destroyed when the test
    // body ends, before this member, so it has already left its parent.
    QObject owner;
};

} // namespace

TEST_F(ActionsTest, DropDownListsEachFrameThenWindowAndFullScreen)
{
    // The expected menu below has one monitor line because there is one frame; a second frame
    // would add another.
    ASSERT_EQ(FrameManager::instance()->frameCount(), 1);
    TestCreateFormAction action(&owner);
    EXPECT_FALSE(action.isEnabled());
    QMenu *menu = action.subMenu();
    EXPECT_EQ(texts(menu->actions()),
              (QStringList{"Show at monitor 1", "|", "Show as window", "Show fullscreen"}));
    EXPECT_EQ(menu->defaultAction(), &action);
    EXPECT_EQ(action.subMenu(), menu);
    // The entries keep the subclass, so they create the same form.
    auto *entry = qobject_cast<TestCreateFormAction *>(action.subActions().first());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->showMode(), 1);
    // The text counts monitors from 1 and the index from 0, so "Show at monitor 1" carries monitor
    // 0.
    EXPECT_EQ(entry->monitor(), 0);
    EXPECT_EQ(entry->parent(), &action);
}

TEST_F(ActionsTest, EntriesOfAGroupedActionStayOutOfItsGroup)
{
    auto *group = new ActionGroup(&owner);
    auto *action = new TestCreateFormAction(group);
    // A QAction created with a QActionGroup as parent joins that group by itself. Entries
    // therefore need the action as their parent, or they would appear in the group beside it.
    ASSERT_EQ(group->actions(), QList<QAction *>{action});
    action->subMenu();
    EXPECT_EQ(group->actions(), QList<QAction *>{action});
    QPointer<Action> entry = action->subActions().first();
    ASSERT_FALSE(entry.isNull());
    EXPECT_EQ(entry->parent(), action);
    // A sub-menu asked for again makes no new entries.
    for (int i = 0; i < 3; ++i)
        action->subMenu();
    // With one frame the four are the monitor entry, the separator's place, the window entry and
    // the full-screen entry. Had the four calls to subMenu() each added a set, there would be 16.
    EXPECT_EQ(action->subActions().size(), 4);
    // The entries are children of the action and go with it; the group must drop the action as
    // well.
    delete action;
    EXPECT_TRUE(entry.isNull());
    EXPECT_TRUE(group->actions().isEmpty());
}

TEST_F(ActionsTest, ObjectsDecideWhetherTheActionTakesThem)
{
    TestCreateFormAction action(&owner);
    // Makes the entries before any objects arrive, so the loop below tests how later changes are
    // passed on to them.
    action.ensureSubActions();
    const auto image = chainObject({kImage, kStudy});
    const auto ecg = chainObject({kEcg, kStudy});
    const auto stub = chainObject({"STUB_FORM_OBJECT"});
    struct Case
    {
        const char *name;
        SharedFormObjectsList objects;
        bool accepted;
    };
    // One refused object refuses the whole list: "mixed" holds an accepted image and a stub, and
    // the action must end up with 0 objects, not 1. The order matters too, since the refusals at
    // the end follow accepted lists whose objects have to be dropped.
    const Case cases[] = {
        {"empty", {}, false},
        {"image", {image}, true},
        {"study via chain", {ecg}, true},
        {"mixed", {image, stub}, false},
        {"null entry", {image, QSharedPointer<BaseFormObject>()}, false},
    };
    for (const Case &c : cases) {
        // Enabled by hand before every case, so a disabled action afterwards is the work of
        // setFormObjects() and not left over from the previous case.
        action.setEnabled(true);
        action.setFormObjects(c.objects);
        EXPECT_EQ(action.canCreateForm(c.objects), c.accepted) << c.name;
        EXPECT_EQ(action.formObjects().size(), c.accepted ? c.objects.size() : 0) << c.name;
        EXPECT_EQ(action.isEnabled(), c.accepted) << c.name;
        // The entries hold what the action holds: objects refused after
        // others were taken leave none behind in them (they kept the study,
        // and its files open).
        for (Action *entry : action.subActions()) {
            // Also gives null for the separator's empty place, which the check below skips.
            auto *create = qobject_cast<CreateFormAction *>(entry);
            if (!create)
                continue;
            EXPECT_EQ(create->formObjects().size(), c.accepted ? c.objects.size() : 0) << c.name;
            if (!c.accepted) {
                EXPECT_FALSE(create->isEnabled()) << c.name;
            }
        }
    }
}

TEST_F(ActionsTest, DisablingReachesEntriesAndSubMenu)
{
    TestCreateFormAction action(&owner);
    QMenu *menu = action.subMenu();
    // No objects are set: the enabled state alone is what has to reach the menu and the entries.
    action.setEnabled(true);
    EXPECT_TRUE(menu->isEnabled());
    action.setEnabled(false);
    EXPECT_FALSE(menu->isEnabled());
    for (Action *entry : action.subActions()) {
        if (entry) {
            EXPECT_FALSE(entry->isEnabled());
        }
    }
}

TEST_F(ActionsTest, PerformOpensTheFormOnTheObjectsFrameOrFallsBack)
{
    // Monitor 0 has a frame, while -1 and 7 have none. For those two the form must still open, in
    // frame 0.
    for (int monitor : {0, -1, 7}) {
        TestCreateFormAction action(&owner);
        action.setFormObjects({chainObject({kImage, kStudy}, monitor)});
        const int before = tabCount(0);
        action.trigger();
        ASSERT_NE(action.createdForm(), nullptr) << monitor;
        EXPECT_EQ(tabCount(0), before + 1) << monitor;
        EXPECT_EQ(action.createdForm()->frameIndex(), 0) << monitor;
        // The cast relies on the fake module creating a RecordingForm.
        auto *form = static_cast<RecordingForm *>(action.createdForm());
        EXPECT_EQ(form->received.size(), 1);
        delete form;
    }
}

TEST_F(ActionsTest, PerformWithoutObjectsOrFormDoesNothing)
{
    TestCreateFormAction action(&owner);
    action.setEnabled(true);
    action.trigger();
    // Without objects the module is not even asked, although the action is enabled.
    EXPECT_EQ(module->formsCreated, 0);

    module->createsForms = false;
    action.setFormObjects({chainObject({kImage})});
    action.trigger();
    // The counter rises although no form came back, so it counts requests to the module. The null
    // form and the empty tabs show that nothing was opened.
    EXPECT_EQ(module->formsCreated, 1);
    EXPECT_EQ(action.createdForm(), nullptr);
    EXPECT_EQ(tabCount(0), 0);
}

TEST_F(ActionsTest, EntriesMadeAfterTheObjectsArriveCarryThem)
{
    TestCreateFormAction action(&owner);
    action.setFormObjects({chainObject({kImage})});
    action.setEnabled(true);
    // The drop-down is built only now, on first use.
    auto *entry = qobject_cast<CreateFormAction *>(action.subActions().value(0, nullptr));
    // Nothing has asked for the entries yet, so the list is empty. value() turns that into null,
    // where first() needs an element.
    EXPECT_EQ(entry, nullptr);
    action.ensureSubActions();
    entry = qobject_cast<CreateFormAction *>(action.subActions().first());
    ASSERT_NE(entry, nullptr);
    // An entry made late has to take over both the objects and the enabled state that the action
    // already has.
    EXPECT_TRUE(entry->isEnabled());
    EXPECT_EQ(entry->formObjects().size(), 1);
    entry->trigger();
    // The entry that was triggered holds the new form, so it is read from there and not from the
    // parent action.
    ASSERT_NE(entry->createdForm(), nullptr);
    EXPECT_EQ(tabCount(0), 1);
    delete entry->createdForm();
}

TEST_F(ActionsTest, MonitorWithoutFrameDeletesTheNewForm)
{
    TestCreateFormAction action(&owner);
    // A monitor set on the action itself is binding: index 5 has no frame and, unlike a monitor
    // that comes with an object, does not fall back to frame 0. The form is created first, hence a
    // count of 1, and then deleted, so createdForm() has to be null.
    action.showAtMonitor(5);
    action.setFormObjects({chainObject({kImage})});
    action.setEnabled(true);
    action.trigger();
    EXPECT_EQ(module->formsCreated, 1);
    EXPECT_EQ(action.createdForm(), nullptr);
    EXPECT_EQ(tabCount(0), 0);
}

TEST_F(ActionsTest, DebugTexts)
{
    TestCreateFormAction action(&owner);
    const auto object = chainObject({kImage});
    action.setFormObjects({object});
    EXPECT_EQ(action.toString(), QStringLiteral("(TestCreateFormAction;%1)").arg(object->toString()));

    RecordingForm form;
    TestTool tool(&form);
    ToolAction toolAction(&tool, &form);
    // The tool has no view, printed as a null pointer, and is switched off, which is state 0.
    EXPECT_EQ(toolAction.toString(), QStringLiteral("(ToolAction;(TestTool;form=RecordingForm;view=0x0;state=0))"));
}

TEST(ToolActionTest, CheckMarkFollowsTheTool)
{
    RecordingForm form;
    TestTool tool(&form);
    // Set before the action is constructed, which takes its shortcut from the tool.
    tool.key = QKeySequence(QStringLiteral("Ctrl+R"));
    ToolAction action(&tool, &form);
    EXPECT_TRUE(action.isCheckable());
    EXPECT_EQ(action.text(), QStringLiteral("Ruler"));
    EXPECT_EQ(action.shortcut(), tool.key);
    EXPECT_TRUE(action.toolTip().startsWith(QStringLiteral("Ruler (")));

    // Triggering a checkable action flips its check mark, and that switches the tool on and makes
    // it the form's active tool.
    action.trigger();
    EXPECT_TRUE(action.isChecked());
    EXPECT_EQ(form.activeTool(), &tool);
    EXPECT_EQ(tool.state(), 1);
    EXPECT_EQ(form.toolsActivated.size(), 1);

    // Unchecking switches the tool off and clears the form's active tool.
    action.trigger();
    EXPECT_FALSE(action.isChecked());
    EXPECT_EQ(tool.state(), 0);
    EXPECT_EQ(form.activeTool(), nullptr);
    EXPECT_EQ(form.toolsDeactivated.size(), 1);
    EXPECT_EQ(form.clearedCount, 1);

    // Activating the tool elsewhere checks the action.
    form.setActiveTool(&tool);
    EXPECT_TRUE(action.isChecked());
    EXPECT_EQ(form.activeTool(), &tool);

    // Another tool taking over unchecks it.
    TestTool other(&form, "other-id");
    ToolAction otherAction(&other, &form);
    form.setActiveTool(&other);
    EXPECT_FALSE(action.isChecked());
    // Neither action was triggered here; both follow the change of the form's active tool.
    EXPECT_TRUE(otherAction.isChecked());
    EXPECT_EQ(tool.state(), 0);
}

TEST(ToolActionTest, FormThatPaintsItselfIsNotToldOfTools)
{
    RecordingForm form;
    TestTool tool(&form);
    // With true as the third argument, switching on and then off must leave the form's two lists
    // and its active tool untouched.
    ToolAction action(&tool, &form, true);
    action.trigger();
    action.trigger();
    EXPECT_TRUE(form.toolsActivated.isEmpty());
    EXPECT_TRUE(form.toolsDeactivated.isEmpty());
    EXPECT_EQ(form.activeTool(), nullptr);
}

TEST(ActionGroupTest, ModeOneAllowsNoneCheckedAndSignalsIt)
{
    ActionGroup group(nullptr);
    // Mode 1 allows at most one checked action but lets that one be switched off again.
    group.setExclusiveMode(1);
    QAction *a = group.addAction(QStringLiteral("a"));
    QAction *b = group.addAction(QStringLiteral("b"));
    a->setCheckable(true);
    b->setCheckable(true);
    QSignalSpy unchecked(&group, &ActionGroup::allExclusiveUnchecked);

    a->trigger();
    b->trigger();
    EXPECT_FALSE(a->isChecked());
    EXPECT_TRUE(b->isChecked());
    b->trigger();
    EXPECT_FALSE(b->isChecked());
    EXPECT_FALSE(a->isChecked());
    // Going from a to b leaves one action checked and sends nothing. The single signal comes from
    // the second trigger of b, which leaves none.
    EXPECT_EQ(unchecked.count(), 1);

    // Mode 2 makes the check marks independent: a and b stay checked together, and the signal
    // count does not move.
    group.setExclusiveMode(2);
    a->trigger();
    b->trigger();
    EXPECT_TRUE(a->isChecked());
    EXPECT_TRUE(b->isChecked());
    EXPECT_EQ(unchecked.count(), 1);

    group.setExclusiveMode(0);
    EXPECT_TRUE(group.isExclusive());
}

TEST(ActionGroupTest, SeparatorMarksNameTheLastActionOrNone)
{
    ActionGroup group(nullptr);
    group.addSeparator();
    QAction *a = group.addAction(QStringLiteral("a"));
    group.addSeparator();
    const auto marks = group.separators();
    ASSERT_EQ(marks.size(), 2);
    // A mark names the action it follows. The first separator was added to an empty group and so
    // has null, the second comes after a.
    EXPECT_EQ(marks.at(0).after, nullptr);
    EXPECT_EQ(marks.at(1).after, a);
}

TEST_F(ActionsTest, ObjectActionGroupMergesAndEnablesByType)
{
    ObjectActionGroup groups;
    auto *imageGroup = new ActionGroup(nullptr);
    auto *create = new TestCreateFormAction(imageGroup);
    // The action is already in the group through its parent. Adding it again must not list it
    // twice, as the texts compared below show.
    imageGroup->addAction(create);
    groups.addGroup(kImage, imageGroup);

    auto *second = new ActionGroup(nullptr);
    // Its parent is the second group, so it would be destroyed with that group if merging did not
    // move it first. The QPointer would then turn null.
    QPointer<QAction> moved = new QAction(QStringLiteral("moved"), second);
    second->addAction(moved);
    groups.addGroup(kImage, second);
    ASSERT_EQ(groups.groups().size(), 1);
    EXPECT_EQ(groups.group(kImage), imageGroup);
    EXPECT_EQ(texts(imageGroup->actions()), (QStringList{"Test viewer", "moved"}));
    EXPECT_FALSE(moved.isNull());

    auto *ecgGroup = new ActionGroup(nullptr);
    ecgGroup->addAction(QStringLiteral("ecg"));
    groups.addGroup(kEcg, ecgGroup);

    const auto image = chainObject({kImage, kStudy});
    // The types choose which groups are enabled, and the objects are passed on to the create-form
    // actions in them.
    groups.setFormObjects({kImage}, {image});
    EXPECT_TRUE(imageGroup->isEnabled());
    EXPECT_TRUE(create->isEnabled());
    EXPECT_EQ(create->formObjects().size(), 1);
    EXPECT_FALSE(ecgGroup->isEnabled());

    // Objects the create-form action cannot take disable it again.
    groups.setFormObjects({kImage}, {chainObject({"STUB_FORM_OBJECT"})});
    // The type is still named, so the group and its plain action stay enabled; the create-form
    // action alone refuses the object.
    EXPECT_TRUE(moved->isEnabled());
    EXPECT_FALSE(create->isEnabled());

    // Naming the types is not enough: with no objects both groups are disabled.
    groups.setFormObjects({kImage, kEcg}, {});
    EXPECT_FALSE(imageGroup->isEnabled());
    EXPECT_FALSE(ecgGroup->isEnabled());
    EXPECT_FALSE(moved->isEnabled());
    EXPECT_EQ(groups.group("UNKNOWN"), nullptr);
}

TEST_F(ActionsTest, ToolBarButtonsShowActionsAndTheirDropDowns)
{
    QToolBar bar;
    // Declared after the bar, as is the widget action, so both are destroyed before it. In the
    // other order the bar would try to delete its children on the stack.
    TestCreateFormAction create(&bar);
    ToolWidgetAction widgetAction(&bar, &create);
    bar.addAction(&widgetAction);
    auto *button = qobject_cast<ToolButton *>(bar.widgetForAction(&widgetAction));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->defaultAction(), &create);
    EXPECT_EQ(button->popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(button->menu(), create.subMenu());
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);

    QAction plain(QStringLiteral("plain"));
    ToolWidgetAction plainWidget(nullptr, &plain);
    QWidget holder;
    // Asks for a button outside a tool bar, which shows text beside the icon instead of the icon
    // alone. A widget obtained this way is handed back with releaseWidget().
    QWidget *plainButton = plainWidget.requestWidget(&holder);
    ASSERT_NE(plainButton, nullptr);
    EXPECT_EQ(static_cast<QToolButton *>(plainButton)->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    QSignalSpy relayed(&plainWidget, &QAction::triggered);
    plain.trigger();
    // Triggering the wrapped action must reach listeners of the widget action, and once, not
    // twice.
    EXPECT_EQ(relayed.count(), 1);
    plainWidget.releaseWidget(plainButton);
}

TEST(AnnotationActionTest, ButtonRemembersTheLastToolChosen)
{
    RecordingForm form;
    TestTool first(&form, "first");
    TestTool second(&form, "second");
    ToolAction firstAction(&first, &form);
    ToolAction secondAction(&second, &form);
    QAction plain(QStringLiteral("plain"));
    QToolBar bar;
    // The null in the list becomes a separator in the menu.
    AnnotationAction annotation(&bar, {&firstAction, nullptr, &secondAction, &plain});
    bar.addAction(&annotation);
    auto *button = qobject_cast<CustomToolButton *>(bar.widgetForAction(&annotation));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(texts(button->menu()->actions()), (QStringList{"Ruler", "|", "Ruler", "plain"}));
    EXPECT_EQ(button->defaultAction(), &firstAction);

    // Emits the menu's signal directly, which stands for a choice by the user without opening the
    // popup.
    emit button->menu()->triggered(&secondAction);
    EXPECT_EQ(button->defaultAction(), &secondAction);
    emit button->menu()->triggered(&plain);
    // A plain action is no tool, so the button keeps the last tool chosen.
    EXPECT_EQ(button->defaultAction(), &secondAction);
}
