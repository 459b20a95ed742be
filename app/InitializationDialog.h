#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class InitializationTask;
class QCloseEvent;
class QLabel;
class QProgressBar;

// The fixed-size window with logo, text line and progress bar that start-up
// tasks run under. Deletes itself when closed; while its tasks run it
// stays open, so that Escape or the window system cannot delete it under them.
class InitializationDialog : public QDialog
{
    Q_OBJECT

public:
    explicit InitializationDialog(QWidget *parent = nullptr);
    ~InitializationDialog() override;

    // The dialog does not own the tasks.
    void setTasks(const QList<InitializationTask *> &tasks);
    void setLogo(const QString &path);
    void updateLogo();
    bool runTasks();

public slots:
    void onReportTotalCount(int total, QString text);
    void onReportCurrentStep(int step);
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QString m_logoPath;
    QLabel *m_logoLabel = nullptr;
    QLabel *m_textLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QList<InitializationTask *> m_tasks;
    bool m_running = false;
};
