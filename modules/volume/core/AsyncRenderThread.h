#pragma once

#include <QString>
#include <QThread>

class VolumeRenderView;

// Renders its view's on-screen block once per start, off the GUI thread.
// The view makes it, without a parent, and deletes it.
class AsyncRenderThread : public QThread
{
    Q_OBJECT

public:
    explicit AsyncRenderThread(VolumeRenderView *view);

    // Read after the thread has finished.
    QString errorText() const { return m_errorText; }

protected:
    void run() override;

private:
    VolumeRenderView *m_view;
    QString m_errorText;
};
