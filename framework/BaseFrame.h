#pragma once

#include <QMainWindow>

class FormManager;
class QAction;
class QMenu;

// The main window of one frame: the menus merged from the modules'
// contributions and a central form manager whose tabs hold the forms.
// Closing any frame closes all of them.
class BaseFrame : public QMainWindow
{
    Q_OBJECT

public:
    BaseFrame(int index, QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~BaseFrame() override;

    FormManager *formManager() const { return m_formManager; }
    int index() const { return m_index; }

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void onAbout();

private:
    void createActions();
    void createMenus();
    void createCentralWidget();
    void addModuleMenuActions(QMenu *menu, const QList<QAction *> &actions);

    QAction *m_exitAction = nullptr;
    QAction *m_settingsAction = nullptr;
    QAction *m_aboutAction = nullptr;
    FormManager *m_formManager = nullptr;
    int m_index = 0;
    QMenu *m_viewMenu = nullptr;
};
