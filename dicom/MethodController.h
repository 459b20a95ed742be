#pragma once

#include <QObject>
#include <QString>

#include <atomic>

// Handed to a long DICOM operation: the operation announces phases, reports
// steps and messages through it, and polls it for a stop request. Callers pass
// a null pointer when they neither listen nor stop.
class MethodController : public QObject
{
    Q_OBJECT

public:
    explicit MethodController(QObject *parent = nullptr);

    bool isStopped() const;
    void setStepOffset(int offset);
    int stepOffset() const;

    // Every reported step includes the step offset, so an inner operation
    // continues the numbering of the outer one.
    void notifyCurrentStep(int step);
    void notifyProgressMessage(const QString &message);
    void notifyTotalCount(int count, const QString &message);

signals:
    void reportTotalCount(int count, const QString &message);
    void reportCurrentStep(int step);
    void reportProgressMessage(const QString &message);

public slots:
    // Runs in the requesting thread (direct connection) while the operation
    // polls from its own thread.
    void stopMethod();

private:
    std::atomic<int> m_stop{0};
    std::atomic<int> m_stepOffset{0};
};
