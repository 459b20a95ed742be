#include "RenderFrameThread.h"

#include "VolumeRenderView.h"

RenderFrameThread::RenderFrameThread() = default;

void RenderFrameThread::setRenderViews(const QVector<VolumeRenderView *> &views)
{
    m_renderViews = views;
}

void RenderFrameThread::run()
{
    if (m_renderViews.isEmpty()) {
        m_errorText = QStringLiteral("Error: invalid thread parameters - volumeRenderViewList is empty");
        return;
    }
    // Every frame starts before the first wait, so they render side by side.
    for (VolumeRenderView *view : qAsConst(m_renderViews))
        view->startAsyncRender();
    for (VolumeRenderView *view : qAsConst(m_renderViews))
        view->waitForAsyncRender();
}
