#pragma once

#include "FormControlButtons.h"

#include <QMainWindow>

class FormManager;
class QAction;
class QDialog;
class QMenu;

// The main window of one frame: the menus merged from the modules'
// contributions and a central form manager whose tabs hold the forms, with
// buttons in its corner that act on the current tab. F11 sends the current
// form to full screen; closing any frame closes all of them.
class BaseFrame : public QMainWindow
{
    Q_OBJECT

public:
    BaseFrame(int index, QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~BaseFrame() override;

    FormManager *formManager() const { return m_formManager; }
    int index() const { return m_index; }
    QMenu *viewMenu() const { return m_viewMenu; }

signals:
    void unvisibleButtons(FormControlButtons::ControlButtons buttons);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void onAbout();
    void onShowSettings();
    void onCurrentTabChanged(int cur);
    bool onFullScreenSet();
    bool onUndock();

private:
    void createActions();
    void createMenus();
    void createCentralWidget();
    void addModuleMenuActions(QMenu *menu, const QList<QAction *> &actions);
    // Runs a dialog of this frame modally, above any floating frame on show.
    int runModal(QDialog *dialog);

    QAction *m_exitAction = nullptr;
    QAction *m_settingsAction = nullptr;
    QAction *m_aboutAction = nullptr;
    FormManager *m_formManager = nullptr;
    int m_index = 0;
    QMenu *m_viewMenu = nullptr;
};
