#include "FrameFixtures.h"
#include "CreateFormAction.h"
#include "DialogRunner.h"
#include "HotkeySettings.h"
#include "ObjectActionGroup.h"

#include <QDialog>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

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
// while a floating frame (which stays on top of every frame) is on show,
// in its layer: under a window manager they would open beneath it, modal.
TEST_F(FramesTest, SettingsAndAboutOpenOverTheirFrameAndAnyFloatingFrame)
{
    buildFrames({1, 0, 1, 0}, {{QRect(0, 0, 1280, 1024), QRect(0, 0, 1280, 1024)},
                               {QRect(1280, 0, 1280, 1024), QRect(1280, 0, 1280, 1024)}});
    ASSERT_EQ(frames->frameCount(), 2);
    auto *form = new ObjectsForm(QStringLiteral("Floating"));
    frames->createFloatingFrame(QPoint(100, 100));
    frames->attachFormToActiveFloatingFrame(form);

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
    for (const bool floatingShown : {true, false}) {
        frames->setActiveFloatingFrameVisible(floatingShown);
        for (int index : {0, 1}) {
            SCOPED_TRACE(QStringLiteral("frame %1, floating frame %2").arg(index).arg(floatingShown ? "shown" : "hidden").toStdString());
            BaseFrame *frame = frames->frame(index);
            const QList<QAction *> bar = frame->menuBar()->actions();
            opened.clear();
            bar.at(2)->menu()->actions().first()->trigger(); // Settings...
            bar.at(3)->menu()->actions().first()->trigger(); // About...
            ASSERT_EQ(opened.size(), 2);
            for (const Opened &dialog : opened) {
                EXPECT_EQ(dialog.parent, frame);
                EXPECT_EQ(dialog.onTop, floatingShown);
            }
        }
    }
}
