// The adaptive quality of the render view and its asynchronous frames.
#include "VolumeRenderView.h"

#include "AsyncRenderThread.h"
#include "Halvex.h"
#include "RenderDeviceManager.h"
#include "ThreadHandOff.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGLContext>
#include <QGLPixelBuffer>

#include <algorithm>
#include <cmath>

// Each quality level halves the ray step and so doubles a frame's time; up
// to three are spent on spare speed before the image is supersampled.
VolumeRenderView::QualityChoice VolumeRenderView::chooseQuality(double rating, int area, int layers, double target)
{
    QualityChoice choice;
    // No rate to aim at: the library's own defaults.
    if (!(target > 0.0) || !std::isfinite(target))
        return choice;
    const double pixels = double(area) * double(layers) * 5e-06;
    // No layer or nothing covered: infinitely fast, the finest picture.
    double e = pixels > 0.0 ? rating / pixels : HUGE_VAL;
    if (e > 0.0) {
        if (e > target) {
            double x = e * 0.5;
            while (x >= target && choice.level < 3) {
                e = x;
                x *= 0.5;
                ++choice.level;
            }
            if (e > target)
                choice.scale = std::min(std::sqrt(e / target), 2.0);
        } else if (e < target) {
            choice.scale = std::sqrt(e / target);
        }
    }
    // A rate too small to show any pixel still renders one.
    if (!std::isfinite(choice.scale) || !(choice.scale > 0.0))
        choice.scale = 1.0;
    return choice;
}

int VolumeRenderView::fittedImageArea() const
{
    const double s = std::min(width(), height()) * m_zoom;
    const double area = std::min(double(width()), s) * std::min(double(height()), s);
    return area > 0.0 ? int(area) : 0;
}

void VolumeRenderView::applyTargetFps(float target)
{
    if (!m_context)
        return;
    // At rest as while interacting: the static rate is how the user trades
    // a still frame's resolution for its time on each device.
    const QualityChoice choice = chooseQuality(m_performanceRating, fittedImageArea(), volumeCount(), target);
    hxSetImageScale(m_context, choice.scale);
    hxSetQualityLevel(m_context, choice.level);
}

float VolumeRenderView::targetFps() const
{
    return isInteracting() ? m_dynamicFps : m_staticFps;
}

bool VolumeRenderView::setToolInteraction(bool interacting)
{
    const bool was = isInteracting();
    m_toolInteraction = interacting;
    return was != isInteracting();
}

void VolumeRenderView::onToolDynamicQuality(bool dynamic)
{
    // The last frame of an interaction is rendered at the static rate.
    if (setToolInteraction(dynamic) && !dynamic)
        refresh();
}

void VolumeRenderView::setStaticFps(float fps)
{
    m_staticFps = fps;
    RenderDeviceManager::setStaticFps(RenderDeviceManager::currentDevice(), fps);
    refresh();
}

void VolumeRenderView::setDynamicFps(float fps)
{
    m_dynamicFps = fps;
    RenderDeviceManager::setDynamicFps(RenderDeviceManager::currentDevice(), fps);
}

// ---- asynchronous frames ----

void VolumeRenderView::acquireAsyncPermit()
{
    std::unique_lock<std::mutex> lock(m_permitMutex);
    ++m_permitWaiters;
    m_permitFree.wait(lock, [this] { return !m_permitTaken; });
    --m_permitWaiters;
    m_permitTaken = true;
}

void VolumeRenderView::releaseAsyncPermit()
{
    {
        std::lock_guard<std::mutex> lock(m_permitMutex);
        m_permitTaken = false;
    }
    m_permitFree.notify_all();
}

int VolumeRenderView::asyncRenderWaiters() const
{
    std::lock_guard<std::mutex> lock(m_permitMutex);
    return m_permitWaiters;
}

void VolumeRenderView::startAsyncRender()
{
    if (m_renderState.load() != 0)
        return;
    acquireAsyncPermit();
    // The form may have suspended the view while this thread waited.
    int idle = 0;
    if (!m_renderState.compare_exchange_strong(idle, 2)) {
        releaseAsyncPermit();
        return;
    }
    m_asyncThread->start(QThread::InheritPriority);
}

void VolumeRenderView::waitForAsyncRender()
{
    acquireAsyncPermit();
    releaseAsyncPermit();
}

void VolumeRenderView::onAsyncRenderCompleted()
{
    ThreadHandOff::take(m_asyncThread);
    releaseAsyncPermit();
    m_renderState = 0;
    // The new synchronous frame also rebuilds the corner texts.
    refresh();
}

void VolumeRenderView::renderAsyncFrame()
{
    std::lock_guard<std::mutex> frameLock(m_frameMutex);
    if (m_current == &m_embedded)
        renderFrame(&m_embedded, true);
}

// Both requests come from the frame's thread through blocking queued calls,
// whose ordering inside Qt ThreadSanitizer cannot see: marked both ways.
void VolumeRenderView::asyncReallocImageBuffer(int width, int height, RenderParams *renderParams)
{
    ThreadHandOff::take(renderParams);
    reallocImageBuffer(width, height, renderParams);
    ThreadHandOff::give(renderParams);
}

void VolumeRenderView::switchGLtoThread(QThread *thread, RenderParams *renderParams)
{
    ThreadHandOff::take(renderParams);
    if (renderParams->pixelBuffer && thread)
        renderParams->pixelBuffer->context()->moveToThread(thread);
    ThreadHandOff::give(renderParams);
}

void VolumeRenderView::finishAsyncRender()
{
    if (!m_asyncThread)
        return;
    // The frame's GL requests are blocking calls that only this thread
    // serves: waiting without serving them would never end.
    while (!m_asyncThread->wait(5))
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    ThreadHandOff::take(m_asyncThread);
    delete m_asyncThread;
    m_asyncThread = nullptr;
}
