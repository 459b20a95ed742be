#pragma once

#include "FormThread.h"

#include <QString>
#include <QVector>

class VolumeRenderView;

// One asynchronous frame of every 3-D view of a form, all at once, while the
// form changes its container. Ends when the last frame has ended; the form
// must keep the views alive (and refuse to close) until then.
class RenderFrameThread : public FormThread
{
    Q_OBJECT

public:
    RenderFrameThread();

    // The views are not owned.
    void setRenderViews(const QVector<VolumeRenderView *> &views);
    // Read after the thread has ended.
    QString errorText() const { return m_errorText; }

protected:
    void run() override;

private:
    QVector<VolumeRenderView *> m_renderViews;
    QString m_errorText;
};
