#include "BaseFrame.h"

#include "FormManager.h"
#include "FrameManager.h"
#include "HotkeySettings.h"
#include "ModuleRegistry.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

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
    const QKeySequence exitKey = HotkeySettings::instance()->keySequence(QStringLiteral("exit_application"));
    m_exitAction->setShortcut(exitKey);
    QString exitTip = tr("Exit the application");
    if (!exitKey.isEmpty())
        exitTip += QStringLiteral(" (%1)").arg(exitKey.toString(QKeySequence::NativeText));
    m_exitAction->setToolTip(exitTip);
    m_exitAction->setMenuRole(QAction::QuitRole);
    connect(m_exitAction, &QAction::triggered, this, &QWidget::close);

    // The settings dialog comes with the frame framework; until then the
    // command is shown but cannot be chosen.
    m_settingsAction = new QAction(tr("&Settings..."), this);
    m_settingsAction->setToolTip(tr("Open settings dialog"));
    m_settingsAction->setMenuRole(QAction::NoRole);
    m_settingsAction->setEnabled(false);

    m_aboutAction = new QAction(tr("&About..."), this);
    m_aboutAction->setToolTip(tr("Show the application's information box"));
    m_aboutAction->setMenuRole(QAction::NoRole);
    connect(m_aboutAction, &QAction::triggered, this, &BaseFrame::onAbout);
}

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
    if (ModuleRegistry *registry = ModuleRegistry::instance())
        menus = registry->menus(this);

    QMenu *fileMenu = menuBar()->addMenu(tr("&File"));
    if (!fileMenu)
        return;
    addModuleMenuActions(fileMenu, menus.value(QStringLiteral("FILE_MENU")));
    fileMenu->addSeparator();
    fileMenu->addAction(m_exitAction);

    m_viewMenu = menuBar()->addMenu(tr("&View"));
    addModuleMenuActions(m_viewMenu, menus.value(QStringLiteral("VIEW_MENU")));
    m_viewMenu->setEnabled(!m_viewMenu->isEmpty());

    QMenu *optionsMenu = menuBar()->addMenu(tr("&Options"));
    optionsMenu->addAction(m_settingsAction);
    addModuleMenuActions(optionsMenu, menus.value(QStringLiteral("OPTIONS_MENU")));

    QMenu *helpMenu = menuBar()->addMenu(tr("&Help"));
    helpMenu->addAction(m_aboutAction);
}

void BaseFrame::createCentralWidget()
{
    m_formManager = new FormManager(m_index, this);
    setCentralWidget(m_formManager);
}

void BaseFrame::closeEvent(QCloseEvent *event)
{
    FrameManager *manager = FrameManager::instance();
    if (manager && !manager->closeAll()) {
        event->ignore();
        return;
    }
    event->accept();
}

void BaseFrame::onAbout()
{
    FrameManager *manager = FrameManager::instance();
    QMessageBox box(manager && manager->frame(0) ? manager->frame(0) : this);
    box.setIcon(QMessageBox::NoIcon);
    box.setWindowTitle(tr("About"));
    box.setTextFormat(Qt::RichText);
    box.setText(QStringLiteral("<table><tr><td align=center width=300><h2>%1</h2>%2</td></tr></table>")
                    .arg(QCoreApplication::applicationName().toHtmlEscaped(),
                         tr("Version: %1").arg(QCoreApplication::applicationVersion()).toHtmlEscaped()));
    box.exec();
}
