#pragma once

#include <QObject>
#include <QString>

// A piece of start-up work that runs on the GUI thread under the
// initialisation dialog and reports its progress through the signals.
class InitializationTask : public QObject
{
    Q_OBJECT

public:
    InitializationTask();
    ~InitializationTask() override;

    // True on success; the first task that fails ends the run.
    virtual bool execute() = 0;

signals:
    void reportTotalCount(int total, QString text);
    void reportCurrentStep(int step);
    void reportProgressMessage(QString text);
};
