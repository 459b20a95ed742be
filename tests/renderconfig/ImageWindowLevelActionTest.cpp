/*
 * Drives the window/level action against a real panel: its menu entries, the presets it writes,
 * the dialog behind a direct trigger, and the number keys inside a live window. The fixture builds
 * a fresh panel for each test. An action given that panel as parent writes its window there, and
 * the tests read the outcome back from the panel's values and signal counts. A dialog handler has
 * to be registered with whenDialogShows() before the trigger, because the modal dialog blocks
 * until something closes it.
 */
#include "RenderConfigUiFixtures.h"

#include "CreateRenderConfigFormAction.h"
#include "ImageWindowLevelAction.h"
#include "QtPrinters.h"
#include "RenderConfigSelectPanel.h"
#include "ShowTransferFunctionAction.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace {

// Writes each separator as "|", so one list comparison checks labels, order and grouping together.
QStringList texts(const QList<QAction *> &actions)
{
    QStringList result;
    for (QAction *action : actions)
        result.append(action->isSeparator() ? QStringLiteral("|") : action->text());
    return result;
}

// Has the sub-actions built first, then returns the first one whose label matches exactly. Null
// list entries stand for separators and are skipped. No match gives null, which the callers here
// dereference directly, so the label must be that of an existing entry.
ImageWindowLevelAction *entry(ImageWindowLevelAction &action, const char *text)
{
    action.ensureSubActions();
    for (Action *sub : action.subActions()) {
        if (sub && sub->text() == QLatin1String(text))
            return static_cast<ImageWindowLevelAction *>(sub);
    }
    return nullptr;
}

// Matches the exact label. A text that fits no button clicks nothing and leaves the modal dialog
// open.
void press(WLSelectDialog *dialog, const char *text)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String(text))
            button->click();
    }
}

class ImageWindowLevelActionTest : public RenderConfigUiTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, so that whatever it prepares exists before the panel is
        // constructed.
        RenderConfigUiTest::SetUp();
        panel = new RenderConfigSelectPanel(&owner);
    }

    QObject owner;
    RenderConfigSelectPanel *panel = nullptr;
};

} // namespace

TEST_F(ImageWindowLevelActionTest, MenuEntriesWithAndWithoutPresets)
{
    ImageWindowLevelAction withPresets(true, panel);
    EXPECT_EQ(withPresets.text(), QStringLiteral("Custom W/L..."));
    EXPECT_EQ(withPresets.menuTitle(), QStringLiteral("W/L"));
    EXPECT_EQ(texts(withPresets.subMenu()->actions()),
              (QStringList{"Recommended", "Bones", "Lungs", "Brain", "Chest", "Headneck", "|", "Custom W/L..."}));
    QStringList keys;
    for (Action *sub : withPresets.subActions())
        keys << (sub ? sub->shortcut().toString() : QStringLiteral("|"));
    // Keys follow the menu order: 1 is Recommended, 2 to 6 are the presets, and the custom entry
    // has none.
    EXPECT_EQ(keys, (QStringList{"1", "2", "3", "4", "5", "6", "|", ""}));
    EXPECT_EQ(entry(withPresets, "Headneck")->kind(), int(ImageWindowLevelAction::Preset));
    EXPECT_EQ(entry(withPresets, "Recommended")->kind(), int(ImageWindowLevelAction::Recommended));
    EXPECT_EQ(entry(withPresets, "Recommended")->panel(), panel);

    // Every entry and the panel's own buttons show a picture.
    QList<QAction *> pictured{static_cast<QAction *>(&withPresets), panel->clutsAction(),
                              panel->transferFunctionAction()};
    for (Action *sub : withPresets.subActions()) {
        if (sub)
            pictured.append(sub);
    }
    // An icon without a picture yields a null pixmap, and the streamed label tells which action
    // lacks one.
    for (QAction *action : pictured)
        EXPECT_FALSE(action->icon().pixmap(32, 32).isNull()) << action->text().toStdString();

    ImageWindowLevelAction withoutPresets(false, panel);
    EXPECT_EQ(texts(withoutPresets.subMenu()->actions()), (QStringList{"Recommended", "Custom W/L..."}));
}

TEST_F(ImageWindowLevelActionTest, PresetsAndRecommendedWriteThePanelsWindow)
{
    ImageWindowLevelAction action(true, panel);
    QSignalSpy changes(panel, SIGNAL(windowLevelChanged()));
    entry(action, "Lungs")->trigger();
    EXPECT_EQ(panel->windowLevel().center(), -600.0);
    EXPECT_EQ(panel->windowLevel().width(), 1500.0);
    EXPECT_EQ(panel->windowLevel().parameter(), 0.0);
    // Three values changed, yet the panel signals once per trigger.
    EXPECT_EQ(changes.count(), 1);

    // No recommended window: the effective window stays invalid, the signal comes anyway.
    entry(action, "Recommended")->trigger();
    EXPECT_FALSE(panel->windowLevel().isValid());
    EXPECT_FALSE(panel->effectiveWindowLevel().isValid());
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(ImageWindowLevelActionTest, DialogAcceptedEmitsCancelledDoesNot)
{
    ImageWindowLevelAction action(true, panel);
    // The recommended window differs from the current one, so the centre of 80 seen in the dialog
    // can only come from the latter. Both are set before the spies exist and stay out of their
    // counts.
    panel->setRecommendedWindowLevel(WindowLevel(40, 400));
    panel->setWindowLevel(WindowLevel(80, 350));
    QSignalSpy changes(panel, SIGNAL(windowLevelChanged()));
    QSignalSpy requests(panel, SIGNAL(previewObjectRequest()));

    whenDialogShows([](WLSelectDialog *dialog) {
        // Without a preview the dialog still starts from the panel's window.
        EXPECT_TRUE(dialog->windowLevel().isValid());
        EXPECT_EQ(dialog->windowLevel().center(), 80.0);
        press(dialog, "OK");
    });
    action.trigger();
    EXPECT_EQ(requests.count(), 1);
    // OK signals a change even though the accepted window equals the old one.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(panel->windowLevel().center(), 80.0);
    EXPECT_EQ(panel->windowLevel().width(), 350.0);

    whenDialogShows([](WLSelectDialog *dialog) {
        // Picking Bones first gives the dialog a different window (centre 480), so a Cancel that
        // wrote it back would show in the panel.
        for (QRadioButton *button : dialog->findChildren<QRadioButton *>()) {
            if (button->text() == QLatin1String("Bones"))
                button->click();
        }
        press(dialog, "Cancel");
    });
    action.trigger();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(panel->windowLevel().center(), 80.0);
}

TEST_F(ImageWindowLevelActionTest, WithoutPanelNothingHappens)
{
    // Covers both no parent and a parent that is not a panel.
    for (QObject *parent : {static_cast<QObject *>(nullptr), static_cast<QObject *>(&owner)}) {
        ImageWindowLevelAction action(true, parent);
        EXPECT_EQ(action.panel(), nullptr);
        QSignalSpy changes(panel, SIGNAL(windowLevelChanged()));
        entry(action, "Bones")->trigger();
        action.trigger();   // would open the dialog: a hang here is a failure
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(changes.count(), 0);
    }
}

TEST_F(ImageWindowLevelActionTest, PresetKeyInTheWindowHoldingThePanel)
{
    QMainWindow window;
    QToolBar *toolBar = window.addToolBar(QStringLiteral("Tools"));
    toolBar->addAction(panel);
    panel->setToolBar(toolBar);
    // Another widget has the focus, as the image views of a viewer.
    auto *focus = new QWidget(&window);
    focus->setFocusPolicy(Qt::StrongFocus);
    window.setCentralWidget(focus);
    window.show();
    QApplication::setActiveWindow(&window);
    // Shortcuts of a window only fire while it is active, so the test stops here if activation
    // fails.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    focus->setFocus();

    QTest::keyClick(&window, Qt::Key_2);
    EXPECT_EQ(panel->windowLevel().center(), 480.0);
    EXPECT_EQ(panel->windowLevel().width(), 2500.0);

    // Rebuilt widgets leave one action per key.
    emit manager()->renderConfigNameChanged(panel->currentConfigId());
    // The replaced actions must really be gone: Qt treats a key shared by two live actions in one
    // window as ambiguous and triggers neither.
    flushDeletions();
    QTest::keyClick(&window, Qt::Key_3);
    EXPECT_EQ(panel->windowLevel().center(), -600.0);
}
