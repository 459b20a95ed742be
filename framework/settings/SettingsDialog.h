#pragma once

#include <QDialog>
#include <QListWidget>

class QPushButton;
class QStackedWidget;

// The page names of the settings dialog. Only a mouse press switches pages:
// the keyboard moves the highlight without leaving the page on show.
class SettingsPagesListWidget : public QListWidget
{
    Q_OBJECT

public:
    explicit SettingsPagesListWidget(QWidget *parent);

signals:
    void SettingsPageIndexChanged(QListWidgetItem *newPage, QListWidgetItem *oldPage);

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

// The application-wide settings window: five pages, one on show, saved or
// discarded one at a time.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    enum Page { GeneralPage = 0, MonitorPage = 1, SkinsPage = 2, ModulesPage = 3, HotkeysPage = 4 };

    explicit SettingsDialog(QWidget *parent);
    ~SettingsDialog() override;

    QStackedWidget *pages() const { return m_stack; }
    SettingsPagesListWidget *pageList() const { return m_list; }

public slots:
    void switchPage(int newPageIndex, int oldPageIndex);
    void onApplySettings();
    void onSaveSettings();
    void onCloseSettings();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Tells the user, once, when the stored settings cannot be written.
    void reportUnwrittenSettings();

    SettingsPagesListWidget *m_list = nullptr;
    QStackedWidget *m_stack = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_applyButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};
