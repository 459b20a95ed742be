/*
 * Builds a frame in three steps, with the actions made before the menus that take them. Changes of
 * the current tab then rebuild the View menu and tell the corner buttons which of them to hide,
 * while the buttons' own signals come back as full screen, undock or close. Closing goes through
 * the frame manager, which can refuse it. Both dialogs run through runModal.
 */
#include "BaseFrame.h"

#include "DialogRunner.h"
#include "Form.h"
#include "FormManager.h"
#include "FrameManager.h"
#include "HotkeySettings.h"
#include "ModalDialogLayer.h"
#include "ModuleDirectory.h"
#include "SettingsDialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>

BaseFrame::BaseFrame(int index, QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), m_index(index)
{
    createActions();
    createMenus();
    createCentralWidget();
}

BaseFrame::~BaseFrame() = default;

void BaseFrame::createActions()
{
    m_exitAction = new QAction(tr("E&xit"), this);
    // Read once, when the frame is built. An empty sequence leaves the tool tip without its
    // bracket; Ctrl+Q would give "Exit the application (Ctrl+Q)".
    const QKeySequence exitKey = HotkeySettings::instance()->keySequence(QStringLiteral("exit_application"));
    m_exitAction->setShortcut(exitKey);
    QString exitTip = tr("Exit the application");
    if (!exitKey.isEmpty())
        exitTip += QStringLiteral(" (%1)").arg(exitKey.toString(QKeySequence::NativeText));
    m_exitAction->setToolTip(exitTip);
    // Lets macOS move the entry to the application menu; NoRole on the other two keeps them where
    // createMenus puts them, whatever their text says.
    m_exitAction->setMenuRole(QAction::QuitRole);
    // Exit only closes this window, so it passes through closeEvent and its veto like the window's
    // own close button.
    connect(m_exitAction, &QAction::triggered, this, &QWidget::close);

    m_settingsAction = new QAction(tr("&Settings..."), this);
    m_settingsAction->setToolTip(tr("Open settings dialog"));
    m_settingsAction->setMenuRole(QAction::NoRole);
    connect(m_settingsAction, &QAction::triggered, this, &BaseFrame::onShowSettings);

    m_aboutAction = new QAction(tr("&About..."), this);
    m_aboutAction->setToolTip(tr("Show the application's information box"));
    m_aboutAction->setMenuRole(QAction::NoRole);
    connect(m_aboutAction, &QAction::triggered, this, &BaseFrame::onAbout);
}

// A null entry in a module's list stands for a separator.
void BaseFrame::addModuleMenuActions(QMenu *menu, const QList<QAction *> &actions)
{
    for (QAction *action : actions) {
        if (action)
            menu->addAction(action);
        else
            menu->addSeparator();
    }
}

void BaseFrame::createMenus()
{
    ModuleMenus menus;
    // Without a registry the map stays empty, value() gives empty lists, and the menus hold just
    // the frame's own entries.
    if (ModuleDirectory *registry = ModuleDirectory::instance())
        menus = registry->menus(this);

    QMenu *fileMenu = menuBar()->addMenu(tr("&File"));
    if (!fileMenu)
        return;
    addModuleMenuActions(fileMenu, menus.value(QStringLiteral("FILE_MENU")));
    fileMenu->addSeparator();
    fileMenu->addAction(m_exitAction);

    m_viewMenu = menuBar()->addMenu(tr("&View"));
    // Enabled by onCurrentTabChanged, once a tab change leaves entries in it.
    m_viewMenu->setEnabled(false);
    addModuleMenuActions(m_viewMenu, menus.value(QStringLiteral("VIEW_MENU")));

    QMenu *optionsMenu = menuBar()->addMenu(tr("&Options"));
    optionsMenu->addAction(m_settingsAction);
    addModuleMenuActions(optionsMenu, menus.value(QStringLiteral("OPTIONS_MENU")));

    QMenu *helpMenu = menuBar()->addMenu(tr("&Help"));
    helpMenu->addAction(m_aboutAction);
}

void BaseFrame::createCentralWidget()
{
    m_formManager = new FormManager(m_index, this);
    // No parent yet: setCornerWidget below hands the buttons to the tab widget, which then owns
    // them.
    auto *buttons = new FormControlButtons(nullptr);
    connect(buttons, &FormControlButtons::fullScreenTab, this, &BaseFrame::onFullScreenSet);
    connect(buttons, &FormControlButtons::undockTab, this, &BaseFrame::onUndock);
    connect(buttons, &FormControlButtons::closeCurrentTab, m_formManager, &FormManager::onCloseCurrentTab);
    connect(this, &BaseFrame::unvisibleButtons, buttons, &FormControlButtons::setUnvisibleButtons);
    m_formManager->setCornerWidget(buttons, Qt::TopRightCorner);
    setCentralWidget(m_formManager);
    connect(m_formManager, &QTabWidget::currentChanged, this, &BaseFrame::onCurrentTabChanged);
    if (FrameManager *frames = FrameManager::instance()) {
        // The signals come from the one shared manager, so a form manager also hears of floating
        // frames it did not undock itself.
        connect(frames, &FrameManager::activeFloatingFrameMoved, m_formManager,
                &FormManager::onActiveFloatingFrameMoved);
        connect(frames, &FrameManager::activeFloatingFrameReleased, m_formManager,
                &FormManager::onActiveFloatingFrameReleased);
    }
}

// Rebuilds the View menu for the tab now current, clearing it first so that entries of the former
// form do not pile up. With no form at the index the menu stays empty and disabled, and the corner
// buttons get no signal. A form that is neither detachable nor closable names both buttons as
// hidden; one that is both still sends its empty set, as the tab before may have hidden some.
void BaseFrame::onCurrentTabChanged(int cur)
{
    if (!m_viewMenu)
        return;
    m_viewMenu->clear();
    if (Form *form = m_formManager->formAt(cur)) {
        form->addObjectActionsToMenu(m_viewMenu);
        FormControlButtons::ControlButtons hidden;
        if (!form->isDetachable())
            hidden |= FormControlButtons::UndockButton;
        if (!form->isClosable())
            hidden |= FormControlButtons::CloseButton;
        emit unvisibleButtons(hidden);
    }
    m_viewMenu->setEnabled(!m_viewMenu->isEmpty());
}

// Answers true only when the form is sent to full screen now; with no form, or one already there,
// keyPressEvent leaves F11 ignored.
bool BaseFrame::onFullScreenSet()
{
    Form *form = m_formManager ? qobject_cast<Form *>(m_formManager->currentWidget()) : nullptr;
    if (!form || form->isOnFullScreen())
        return false;
    form->showOnFullScreen();
    return true;
}

bool BaseFrame::onUndock()
{
    if (m_formManager) {
        m_formManager->undockTab(QPoint(0, 0), m_formManager->currentIndex());
        // The new frame appears over this strip, but no drag follows that could end the lit state.
        m_formManager->clearDropHighlight();
    }
    return true;
}

void BaseFrame::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F11) {
        if (onFullScreenSet())
            event->accept();
        else
            event->ignore();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// When closeAll answers false the event is ignored, and Qt leaves this window open.
void BaseFrame::closeEvent(QCloseEvent *event)
{
    FrameManager *manager = FrameManager::instance();
    if (manager && !manager->closeAll()) {
        event->ignore();
        return;
    }
    event->accept();
}

void BaseFrame::onShowSettings()
{
    // The frame may be closed under the dialog (a monitor goes, a page asks
    // for a restart) and take it along: only a dialog still alive is deleted.
    QPointer<SettingsDialog> dialog = new SettingsDialog(this);
    dialog->setWindowTitle(tr("Settings"));
    dialog->setMinimumHeight(500);
    runModal(dialog);
    delete dialog.data();
}

int BaseFrame::runModal(QDialog *dialog)
{
    // Placed before it runs, as showing it would: a runner standing in for
    // the user sees the dialog as it comes up.
    ModalDialogLayer::placeModal(dialog);
    return DialogRunner::exec(dialog);
}

void BaseFrame::onAbout()
{
    // Over the frame whose menu asked for it, on that frame's screen.
    QMessageBox box(this);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(tr("About"));
    box.setTextFormat(Qt::RichText);
    const QString emptyRow = QStringLiteral("<tr><td align=center colspan=2></td></tr>");
    // Name and version are escaped because the box reads its text as HTML, where an ampersand or
    // angle bracket would be taken for markup.
    QString text = QStringLiteral("<table><tr><td align=center><img src=\":/Common/images/tarvelon\"></td>"
                                  "<td align=center width=300><h2>%1</h2>%2</td></tr>")
                       .arg(QCoreApplication::applicationName().toHtmlEscaped(),
                            tr("Version: %1").arg(QCoreApplication::applicationVersion()).toHtmlEscaped());
    text += emptyRow;
    text += tr("<tr><td align=center colspan=2>A viewer for DICOM images and signals: "
               "studies, series, 2-D and 3-D views, ECG.</td></tr>");
    text += QStringLiteral("<tr><td align=center colspan=2><h3>")
            + tr("This program comes with no warranty of any kind.")
            + QStringLiteral("</h3></td></tr>");
    text += emptyRow;
    text += QStringLiteral("</table>");
    box.setText(text);
    runModal(&box);
}
