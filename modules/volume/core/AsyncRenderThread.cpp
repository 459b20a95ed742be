#include "AsyncRenderThread.h"

#include "ThreadHandOff.h"
#include "VolumeRenderView.h"

AsyncRenderThread::AsyncRenderThread(VolumeRenderView *view)
    : m_view(view)
{
}

void AsyncRenderThread::run()
{
    if (!m_view) {
        m_errorText = tr("Error: invalid thread parameters");
        ThreadHandOff::give(this);
        return;
    }
    m_view->renderAsyncFrame();
    // finished() reaches the view's completion slot through Qt's event queue.
    ThreadHandOff::give(this);
}
