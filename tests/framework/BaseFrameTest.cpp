#include "FrameFixtures.h"
#include "CreateFormAction.h"
#include "DialogRunner.h"
#include "HotkeySettings.h"
#include "ModalDialogLayer.h"
#include "ObjectActionGroup.h"

#include <QDialog>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QWindow>
#include <QPushButton>

#include <functional>

namespace {

QStringList menuTexts(const QList<QAction *> &actions)
{
    QStringList result;
    for (QAction *action : actions)
        result.append(action->isSeparator() ? QStringLiteral("|") : action->text());
    return result;
}

// Contributes to the frames' File and View menus.
class MenuModule : public TestModule
{
public:
    ModuleMenus menus(BaseFrame *frame) override
    {
        ModuleMenus result;
        result.insert(QStringLiteral("FILE_MENU"),
                      {new QAction(QStringLiteral("Open"), frame), nullptr, new QAction(QStringLiteral("Scan"), frame)});
        return result;
    }
};

// The colour of a menu-bar title's text: the pixel in its rectangle that
// differs most from the rectangle's corner, the background.
QRgb inkOf(const QImage &image, const QRect &rect)
{
    const QRgb background = image.pixel(rect.topLeft());
    QRgb ink = background;
    int best = -1;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int d = qAbs(qRed(p) - qRed(background)) + qAbs(qGreen(p) - qGreen(background))
                          + qAbs(qBlue(p) - qBlue(background));
            if (d > best) {
                best = d;
                ink = p;
            }
        }
    }
    return ink;
}

} // namespace

// The skins live in the application's common resource tree.
static void initCommonResources()
{
    Q_INIT_RESOURCE(Common);
}

TEST_F(FramesTest, MenusMergeTheModulesAndTheFrameCommands)
{
    ModuleRegistry::destroyInstance();
    ASSERT_TRUE(ModuleRegistry::createInstance());
    ModuleRegistry::instance()->addModule(new MenuModule);
    buildFrames({1, 0});
    BaseFrame *frame = frames->frame(0);
    const QList<QAction *> bar = frame->menuBar()->actions();
    ASSERT_EQ(menuTexts(bar), (QStringList{"&File", "&View", "&Options", "&Help"}));
    EXPECT_EQ(menuTexts(bar.at(0)->menu()->actions()), (QStringList{"Open", "|", "Scan", "|", "E&xit"}));
    EXPECT_FALSE(bar.at(1)->menu()->isEnabled());
    EXPECT_TRUE(bar.at(1)->menu()->isEmpty());
    EXPECT_EQ(menuTexts(bar.at(2)->menu()->actions()), QStringList{"&Settings..."});
    EXPECT_TRUE(bar.at(2)->menu()->actions().first()->isEnabled());
    EXPECT_EQ(menuTexts(bar.at(3)->menu()->actions()), QStringList{"&About..."});
    QAction *exit = bar.at(0)->menu()->actions().last();
    EXPECT_EQ(exit->menuRole(), QAction::QuitRole);
    if (HotkeySettings::instance()->keySequence(QStringLiteral("exit_application")).isEmpty()) {
        EXPECT_EQ(exit->toolTip(), "Exit the application");
    }
}

TEST_F(FramesTest, TheCurrentTabDecidesTheViewMenuAndTheCornerButtons)
{
    module->exported = QStringList{QStringLiteral("DCM_IMAGE_FORM_OBJECT")};
    module->objectActionTexts.insert(QStringLiteral("DCM_IMAGE_FORM_OBJECT"), {QStringLiteral("Export")});
    buildFrames({1, 0});
    BaseFrame *frame = frames->frame(0);
    frame->show();
    auto *buttons = qobject_cast<FormControlButtons *>(tabs(0)->cornerWidget(Qt::TopRightCorner));
    ASSERT_NE(buttons, nullptr);
    auto button = [buttons](const char *name) { return buttons->findChild<QPushButton *>(QLatin1String(name)); };

    ObjectsForm *plain = addForm(0, QStringLiteral("Plain"));
    auto *withActions = new ObjectsForm(QStringLiteral("With actions"));
    withActions->initActions();
    FrameManager::addForm(withActions, 0);
    EXPECT_TRUE(frame->viewMenu()->isEnabled());
    EXPECT_EQ(menuTexts(frame->viewMenu()->actions()), (QStringList{"|", "Export"}));

    plain->setDetachable(false);
    plain->setClosable(false);
    tabs(0)->setCurrentIndex(0);
    EXPECT_FALSE(frame->viewMenu()->isEnabled());
    EXPECT_TRUE(button("m_fullScreenButton")->isVisible());
    EXPECT_FALSE(button("m_undockButton")->isVisible());
    EXPECT_FALSE(button("m_closeButton")->isVisible());
    tabs(0)->setCurrentIndex(1);
    EXPECT_TRUE(button("m_undockButton")->isVisible());
    EXPECT_TRUE(button("m_closeButton")->isVisible());
}

TEST_F(FramesTest, ViewMenuHoldsOneEntryPerCommandHoweverOftenTabsChange)
{
    module->exported = QStringList{QStringLiteral("DCM_IMAGE_FORM_OBJECT")};
    module->creatingTypes = QStringList{QStringLiteral("DCM_IMAGE_FORM_OBJECT")};
    buildFrames({1, 0});
    BaseFrame *frame = frames->frame(0);
    auto *viewer = new ObjectsForm(QStringLiteral("With commands"));
    viewer->initActions();
    FrameManager::addForm(viewer, 0);
    addForm(0, QStringLiteral("Plain"));
    QActionGroup *group = viewer->objectActionGroup()->group(QStringLiteral("DCM_IMAGE_FORM_OBJECT"));
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->actions().size(), 1);
    auto *create = qobject_cast<CreateFormAction *>(group->actions().first());
    ASSERT_NE(create, nullptr);

    for (int i = 0; i < 50; ++i) {
        tabs(0)->setCurrentIndex(i % 2);
        // Stops at the first growth: a growing group triples with every switch.
        ASSERT_EQ(group->actions().size(), 1) << "after switch " << i + 1;
    }
    ASSERT_EQ(tabs(0)->currentIndex(), 1);
    tabs(0)->setCurrentIndex(0);
    ASSERT_EQ(menuTexts(frame->viewMenu()->actions()), (QStringList{"|", "Test viewer"}));
    QMenu *entries = frame->viewMenu()->actions().last()->menu();
    EXPECT_EQ(entries, create->subMenu());
    EXPECT_EQ(menuTexts(entries->actions()),
              (QStringList{"Show at monitor 1", "|", "Show as window", "Show fullscreen"}));
    for (Action *entry : create->subActions()) {
        if (entry) {
            EXPECT_EQ(entry->parent(), create);
            EXPECT_EQ(entry->actionGroup(), nullptr);
        }
    }
}

TEST_F(FramesTest, AViewMenuWithNothingToOfferLooksDisabledInEverySkin)
{
    initCommonResources();
    buildFrames({1, 0});
    BaseFrame *frame = frames->frame(0);
    addForm(0, QStringLiteral("Offers nothing"));
    QMenuBar *bar = frame->menuBar();
    QAction *file = bar->actions().at(0);
    QAction *view = bar->actions().at(1);
    ASSERT_FALSE(view->isEnabled());
    for (const char *skin : {"gray", "black", "classic"}) {
        QFile sheet(QStringLiteral(":/Common/skins/ui-%1").arg(QLatin1String(skin)));
        ASSERT_TRUE(sheet.open(QIODevice::ReadOnly)) << skin;
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
        const QImage shot = bar->grab().toImage();
        EXPECT_NE(inkOf(shot, bar->actionGeometry(file)), inkOf(shot, bar->actionGeometry(view))) << skin;
    }
    qApp->setStyleSheet(QString());
}

TEST_F(FramesTest, F11SendsTheCurrentFormToFullScreen)
{
    buildFrames({1, 0});
    BaseFrame *frame = frames->frame(0);
    QKeyEvent noForm(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
    QApplication::sendEvent(frame, &noForm);
    EXPECT_FALSE(noForm.isAccepted());

    ObjectsForm *form = addForm(0, QStringLiteral("Viewer"));
    QKeyEvent f11(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
    QApplication::sendEvent(frame, &f11);
    EXPECT_TRUE(f11.isAccepted());
    EXPECT_TRUE(form->isOnFullScreen());
    EXPECT_EQ(tabs(0)->count(), 0);
    // Already on full screen: the frame leaves it alone.
    QKeyEvent again(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
    QApplication::sendEvent(frame, &again);
    EXPECT_FALSE(again.isAccepted());
    form->showNotFullScreen();
    EXPECT_EQ(tabs(0)->formAt(0), form);
}

// Settings and About open over the frame whose menu asked for them, and
// while a floating frame (which stays on top of every frame) is on screen,
// in its layer: under a window manager they would open beneath it, modal.
// A floating frame only minimised covers nothing: they open as usual, not
// above every other application's windows.
TEST_F(FramesTest, SettingsAndAboutOpenOverTheirFrameAndAnyFloatingFrame)
{
    buildFrames({1, 0, 1, 0}, {{QRect(0, 0, 1280, 1024), QRect(0, 0, 1280, 1024)},
                               {QRect(1280, 0, 1280, 1024), QRect(1280, 0, 1280, 1024)}});
    ASSERT_EQ(frames->frameCount(), 2);
    auto *form = new ObjectsForm(QStringLiteral("Floating"));
    frames->createFloatingFrame(QPoint(100, 100));
    frames->attachFormToActiveFloatingFrame(form);
    FloatingFrame *floating = frames->activeFloatingFrame();

    struct Opened
    {
        QWidget *parent;
        bool onTop;
    };
    QList<Opened> opened;
    struct RunnerReset
    {
        ~RunnerReset() { DialogRunner::setRunner(nullptr); }
    } reset;
    DialogRunner::setRunner([&](QDialog *dialog) {
        opened.append({dialog->parentWidget(), dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint)});
        return int(QDialog::Rejected);
    });
    const struct
    {
        const char *name;
        std::function<void()> set;
        bool onTop;
    } states[] = {
        {"shown", [&] { floating->showNormal(); }, true},
        {"minimised", [&] { floating->showMinimized(); }, false},
        {"shown again", [&] { floating->showNormal(); }, true},
        {"hidden", [&] { floating->hide(); }, false},
    };
    for (const auto &state : states) {
        state.set();
        for (int index : {0, 1}) {
            SCOPED_TRACE(QStringLiteral("frame %1, floating frame %2").arg(index).arg(state.name).toStdString());
            BaseFrame *frame = frames->frame(index);
            const QList<QAction *> bar = frame->menuBar()->actions();
            opened.clear();
            bar.at(2)->menu()->actions().first()->trigger(); // Settings...
            bar.at(3)->menu()->actions().first()->trigger(); // About...
            ASSERT_EQ(opened.size(), 2);
            for (const Opened &dialog : opened) {
                EXPECT_EQ(dialog.parent, frame);
                EXPECT_EQ(dialog.onTop, state.onTop);
            }
        }
    }
}

namespace {

// Whether the window stays on top, to Qt and to the window system.
bool staysOnTop(const QWidget *window)
{
    const bool widget = window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    const bool native = !window->windowHandle() || window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
    EXPECT_EQ(widget, native);
    return widget;
}

} // namespace

// The layer lifts a window only while a floating frame is on screen and lets
// it down again once none is: a modal dialog shown again later, a modal
// dialog open while the floating frame comes or goes, and a form's tool
// dialog, docked or floating. A window it lifted never
// counts as a floating one, nor keeps the platform's dialogs refused.
TEST_F(FramesTest, TheDialogLayerLiftsWindowsOnlyWhileAFloatingFrameIsOnScreen)
{
    buildFrames({1, 0});
    BaseFrame *frame = frames->frame(0);
    frames->createFloatingFrame(QPoint(100, 100));
    frames->attachFormToActiveFloatingFrame(new ObjectsForm(QStringLiteral("Floating")));
    FloatingFrame *floating = frames->activeFloatingFrame();
    ObjectsForm *dockedForm = addForm(0, QStringLiteral("Docked"));
    const bool nativeBefore = QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs);
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);

    QDialog modal(frame);
    modal.setWindowModality(Qt::ApplicationModal);
    QDialog later(frame);
    later.setWindowModality(Qt::ApplicationModal);
    const auto floatingOnScreen = [&](bool onScreen) {
        if (onScreen)
            floating->showNormal();
        else
            floating->hide();
    };

    // Reused: shown over the floating frame, then again once it has gone.
    floatingOnScreen(true);
    modal.show();
    EXPECT_TRUE(staysOnTop(&modal));
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs));
    modal.hide();
    floatingOnScreen(false);
    modal.show();
    EXPECT_FALSE(staysOnTop(&modal));
    EXPECT_FALSE(ModalDialogLayer::stayOnTopWindowShown());
    EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs));
    later.show();
    EXPECT_FALSE(staysOnTop(&later));
    later.hide();

    // Open while the floating frame comes, is minimised, comes back and goes.
    const struct
    {
        const char *name;
        std::function<void()> set;
        bool onTop;
    } steps[] = {
        {"shown", [&] { floatingOnScreen(true); }, true},
        {"minimised", [&] { floating->showMinimized(); }, false},
        {"restored", [&] { floating->showNormal(); }, true},
        {"hidden", [&] { floatingOnScreen(false); }, false},
        {"shown again", [&] { floatingOnScreen(true); }, true},
        {"removed", [&] {
             frames->removeFloatingFrame(floating);
             QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
             floating = nullptr;
         }, false},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.set();
        EXPECT_EQ(staysOnTop(&modal), step.onTop);
        EXPECT_EQ(ModalDialogLayer::isLifted(&modal), step.onTop);
        EXPECT_EQ(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs), step.onTop);
    }
    modal.hide();

    // A form's tool dialog: over a floating frame, whichever frame the form is in.
    auto *form = new ObjectsForm(QStringLiteral("Floating again"));
    frames->createFloatingFrame(QPoint(100, 100));
    frames->attachFormToActiveFloatingFrame(form);
    floating = frames->activeFloatingFrame();
    floatingOnScreen(true);
    QDialog *floatingTool = new QDialog(form);
    QDialog *dockedTool = new QDialog(dockedForm);
    floatingTool->show();
    dockedTool->show();
    EXPECT_TRUE(staysOnTop(floatingTool));
    EXPECT_TRUE(staysOnTop(dockedTool));
    // Lifted only by the layer: not a floating window of its own.
    floating->hide();
    EXPECT_FALSE(staysOnTop(floatingTool));
    EXPECT_FALSE(staysOnTop(dockedTool));
    EXPECT_FALSE(ModalDialogLayer::stayOnTopWindowShown());
    floating->showNormal();
    EXPECT_TRUE(staysOnTop(floatingTool));
    delete floatingTool;
    delete dockedTool;
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, nativeBefore);
}

// A dialog lifted over a floating frame is shown transient for it, as window
// managers stack a dialog with the window it is transient for, and once
// hidden is transient for its own frame again; a window-modal dialog keeps
// its frame, the window it blocks.
TEST_F(FramesTest, TheDialogLayerShowsALiftedDialogTransientForTheFloatingFrame)
{
    buildFrames({1});
    ObjectsForm *docked = addForm(0, QStringLiteral("Docked"));
    frames->frame(0)->showNormal();
    QWindow *own = frames->frame(0)->windowHandle();
    frames->createFloatingFrame(QPoint(100, 100));
    frames->attachFormToActiveFloatingFrame(new ObjectsForm(QStringLiteral("Floating")));
    FloatingFrame *floating = frames->activeFloatingFrame();
    floating->showNormal();

    QDialog dialog(docked);
    dialog.show();
    ASSERT_TRUE(dialog.windowHandle());
    EXPECT_EQ(dialog.windowHandle()->transientParent(), floating->windowHandle());
    dialog.hide();
    EXPECT_EQ(dialog.windowHandle()->transientParent(), own);

    QDialog windowModal(docked);
    windowModal.setWindowModality(Qt::WindowModal);
    windowModal.show();
    EXPECT_TRUE(ModalDialogLayer::isLifted(&windowModal));
    EXPECT_EQ(windowModal.windowHandle()->transientParent(), own);
    windowModal.hide();
    floating->hide();
}
