/*
 * Checks the base form through RecordingForm: how its content is built, how it treats close and
 * key events, how it tracks the active tool, and how action groups end up in menus and tool bars.
 * The first tests fill the groups by hand and need no registry. The FormActionsTest fixture sets
 * up a registry with one module, and there the groups come from the modules when the form's init
 * methods run. Menus and tool bars are compared as lists of texts, so order and separators count
 * as well.
 */
#include "FrameworkFakes.h"

#include "FormAction.h"
#include "ModuleRegistry.h"
#include "ObjectActionGroup.h"
#include "ProgressPanel.h"
#include "ToolWidgetAction.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QToolBar>

namespace {

// Turns actions into comparable texts: "|" for a separator, "menu:" plus the title for a sub-menu,
// and otherwise the visible text. A ToolWidgetAction is tested before the menu and plain text
// cases because its label belongs to the action it shows.
QStringList shownTexts(const QList<QAction *> &actions)
{
    QStringList result;
    for (QAction *action : actions) {
        if (action->isSeparator())
            result.append(QStringLiteral("|"));
        else if (auto *shown = qobject_cast<ToolWidgetAction *>(action))
            result.append(shown->shownAction()->text());
        else if (action->menu())
            result.append(QStringLiteral("menu:") + action->menu()->title());
        else
            result.append(action->text());
    }
    return result;
}

class MenuFormAction : public FormAction
{
public:
    // The text "Layout" differs from the menu title "Layouts", so a test can tell which of the two
    // was shown.
    explicit MenuFormAction(Form *form) : FormAction(form) { setText(QStringLiteral("Layout")); }
    bool hasMenu() const override { return true; }
    void createSubActions() override {}
    QString menuTitle() const override { return QStringLiteral("Layouts"); }
    void perform(bool) override {}
};

} // namespace

TEST(FormTest, ContentIsBuiltOnceWithPanelAndContentSharingTheCell)
{
    RecordingForm form;
    // Constructing a form builds nothing; both widgets stay null until createContent() runs.
    EXPECT_FALSE(form.isContentCreated());
    EXPECT_EQ(form.contentWidget(), nullptr);
    EXPECT_EQ(form.progressPanel(), nullptr);

    form.createContent();
    ASSERT_TRUE(form.isContentCreated());
    QWidget *content = form.contentWidget();
    ProgressPanel *panel = form.progressPanel();
    ASSERT_NE(content, nullptr);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(content->objectName(), QStringLiteral("FormContent"));
    // Panel and content carry the same object name, so a lookup by name can't tell them apart.
    EXPECT_EQ(panel->objectName(), QStringLiteral("FormContent"));
    // The panel shares its grid cell with the content, so it has to start hidden or it would
    // overlap it.
    EXPECT_TRUE(panel->isHidden());

    auto *grid = qobject_cast<QGridLayout *>(form.layout());
    ASSERT_NE(grid, nullptr);
    for (QWidget *widget : {static_cast<QWidget *>(panel), content}) {
        // Starting from -1 makes a widget that isn't in the grid fail, since getItemPosition
        // leaves the values alone for an invalid index.
        int row = -1, column = -1, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(widget), &row, &column, &rows, &columns);
        EXPECT_EQ(QPoint(row, column), QPoint(0, 0));
    }

    // A second call must keep the existing widgets, or pointers held elsewhere would dangle.
    form.createContent();
    EXPECT_EQ(form.contentWidget(), content);
    EXPECT_EQ(form.progressPanel(), panel);
}

TEST(FormTest, CloseIsRefusedAndEscapeOffFullScreenGoesToTheParent)
{
    RecordingForm form;
    form.show();
    // close() returns false when the close event is ignored, and the form then stays visible.
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());

    for (int key : {int(Qt::Key_Escape), int(Qt::Key_F11)}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&form, &press);
        // Qt passes an ignored key press on to the parent widget, so a form that isn't full screen
        // must leave both keys unaccepted.
        EXPECT_FALSE(press.isAccepted()) << key;
    }
}

TEST(FormTest, ClearingTheActiveToolSwitchesItOffOnce)
{
    RecordingForm form;
    TestTool tool(&form);
    TestTool other(&form, "other-id");
    form.setActiveTool(&tool);
    EXPECT_EQ(tool.state(), 1);
    // Setting the tool that is already active is not a clear, so the count stays at 0.
    form.setActiveTool(&tool);
    EXPECT_EQ(form.clearedCount, 0);

    // Deactivating a tool that isn't the active one leaves the active one alone.
    form.deactivateTool(&other);
    EXPECT_EQ(form.activeTool(), &tool);
    form.setActiveTool(nullptr);
    EXPECT_EQ(tool.state(), 0);
    EXPECT_EQ(form.activeTool(), nullptr);
    EXPECT_EQ(form.clearedCount, 1);
    // With no active tool, the null argument equals the current value, yet this must not count as
    // a second clear.
    form.deactivateTool(nullptr);
    EXPECT_EQ(form.clearedCount, 1);

    // A tool destroyed while active is no active tool any more.
    auto *gone = new TestTool(&form, "gone-id");
    form.setActiveTool(gone);
    EXPECT_EQ(form.activeTool(), gone);
    delete gone;
    EXPECT_EQ(form.activeTool(), nullptr);
    // Activating the next tool must not try to switch off the deleted one.
    form.setActiveTool(&tool);
    EXPECT_EQ(tool.state(), 1);
}

TEST(FormTest, LeadingSeparatorMarkCountsInMenusAndOwnToolBarOnly)
{
    RecordingForm form;
    ActionGroup *own = form.ownActions();
    own->addSeparator();
    own->addAction(QStringLiteral("a"));
    own->addAction(QStringLiteral("b"));
    own->addSeparator();
    ActionGroup *formGroup = form.formActions();
    formGroup->addSeparator();
    formGroup->addAction(QStringLiteral("x"));

    // Menus keep the leading separator of both groups.
    QMenu ownMenu;
    form.addOwnActionsToMenu(&ownMenu);
    EXPECT_EQ(shownTexts(ownMenu.actions()), (QStringList{"|", "a", "b", "|"}));
    QMenu formMenu;
    form.addFormActionsToMenu(&formMenu);
    EXPECT_EQ(shownTexts(formMenu.actions()), (QStringList{"|", "x"}));

    form.createToolBar();
    ASSERT_NE(form.toolBar(), nullptr);
    EXPECT_EQ(form.toolBar()->iconSize(), QSize(32, 32));
    EXPECT_FALSE(form.toolBar()->isMovable());
    // The form group comes first and loses its leading separator, while the own group keeps its
    // one: "|", "x" and "|", "a", "b", "|" become "x", "|", "a", "b", "|".
    EXPECT_EQ(shownTexts(form.toolBar()->actions()), (QStringList{"x", "|", "a", "b", "|"}));

    // A second tool bar replaces the first.
    QToolBar *first = form.toolBar();
    QPointer<QToolBar> watch(first);
    form.createToolBar();
    // No event loop runs here, so the old tool bar must be deleted at once and not later. The
    // pointer in first is dangling from now on.
    EXPECT_TRUE(watch.isNull());
}

TEST(FormTest, MenusShowDropDownsAsSubMenus)
{
    RecordingForm form;
    auto *layouts = new MenuFormAction(&form);
    auto *create = new TestCreateFormAction(&form);
    auto *direct = new PlainCreateFormAction(&form);
    QAction plain(QStringLiteral("plain"));
    QMenu menu;
    // A null entry stands for a separator.
    form.addActionsToMenu(&menu, {layouts, nullptr, create, &plain, direct});
    EXPECT_EQ(shownTexts(menu.actions()), (QStringList{"menu:Layouts", "|", "menu:Test viewer", "plain", "Open plainly"}));
    // Index 2 is the create action, because the null entry took index 1.
    EXPECT_FALSE(menu.actions().at(2)->isEnabled());
}

TEST(FormTest, DebugTextAndParentTypeNames)
{
    RecordingForm form;
    EXPECT_EQ(form.toString(),
              QStringLiteral("RecordingForm(0x%1)").arg(reinterpret_cast<quintptr>(&form), 0, 16));
    EXPECT_EQ(Form::parentTypeName(0), QStringLiteral("PT_NONE"));
    EXPECT_EQ(Form::parentTypeName(1), QStringLiteral("PT_TABWIDGET"));
    EXPECT_EQ(Form::parentTypeName(2), QStringLiteral("PT_FLOATING"));
    EXPECT_EQ(Form::parentTypeName(9), QStringLiteral("(Unknown)"));
    form.setFrameIndex(3);
    EXPECT_EQ(form.frameIndex(), 3);
    // One change of the frame index is reported exactly once, with the new value.
    EXPECT_EQ(form.frameChanges, QList<int>{3});
}

// Gives each test a fresh registry with one module that exports two object types but has actions
// for only one. The registry is a single shared instance, so it must be destroyed after each test
// or the next would see old modules.
class FormActionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ModuleRegistry::createInstance());
        module = new TestModule;
        module->exported = QStringList{"ECG_FORM_OBJECT", "DCM_IMAGE_FORM_OBJECT"};
        module->objectActionTexts.insert("DCM_IMAGE_FORM_OBJECT", {"open"});
        ModuleRegistry::instance()->addModule(module);
    }
    void TearDown() override { ModuleRegistry::destroyInstance(); }

    // Still used after registration: tests change its texts before they initialise a form.
    TestModule *module = nullptr;
};

TEST_F(FormActionsTest, EmptyObjectGroupAddsNeitherSeparatorNorActions)
{
    RecordingForm form;
    form.initActions();
    // The ECG type has a group although the module gives it no actions; the menu and tool bar
    // below must show no trace of it.
    EXPECT_EQ(form.objectActionGroup()->groups().keys(),
              (QList<QString>{"DCM_IMAGE_FORM_OBJECT", "ECG_FORM_OBJECT"}));
    // The form group is null here, so createToolBar() has to cope without one and show the object
    // actions alone.
    EXPECT_EQ(form.formActions(), nullptr);

    QMenu menu;
    form.addObjectActionsToMenu(&menu);
    EXPECT_EQ(shownTexts(menu.actions()), (QStringList{"|", "open"}));
    form.createToolBar();
    EXPECT_EQ(shownTexts(form.toolBar()->actions()), (QStringList{"|", "open"}));
}

// Two modules' groups for one object type share a menu section; the
// separator a module set between its own actions stays in it.
TEST_F(FormActionsTest, MergedObjectGroupsKeepTheirSeparators)
{
    auto *second = new TestModule;
    second->objectActionTexts.insert("DCM_IMAGE_FORM_OBJECT", {"view", "|", "tags"});
    // Registered before initActions(), which gathers the modules' groups.
    ModuleRegistry::instance()->addModule(second);
    RecordingForm form;
    form.initActions();
    QMenu menu;
    form.addObjectActionsToMenu(&menu);
    // The fixture's "open" comes first, then the second module's actions. No separator marks the
    // border between modules; the one shown is the second module's own.
    EXPECT_EQ(shownTexts(menu.actions()), (QStringList{"|", "open", "view", "|", "tags"}));
}

TEST_F(FormActionsTest, FormActionsComeFromTheRegistry)
{
    // Set after the module was registered, so the texts must be read when the form initialises its
    // actions.
    module->formActionTexts = QStringList{"f1", "f2"};
    RecordingForm form;
    form.initFormActions();
    ASSERT_NE(form.formActions(), nullptr);
    // As a child of the form, the group is deleted together with it.
    EXPECT_EQ(form.formActions()->parent(), &form);
    QMenu menu;
    form.addFormActionsToMenu(&menu);
    // Unlike object actions, form actions get no separator in front unless the group itself begins
    // with one.
    EXPECT_EQ(shownTexts(menu.actions()), (QStringList{"f1", "f2"}));
}
