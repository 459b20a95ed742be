/*
 * Renders the layers' volumes into an off-screen image, together with what the OpenGL tools draw,
 * and paints that image in a widget with corner texts. Input handlers mostly just add to pending
 * camera changes and call update(); paintEvent() applies these, lets the tools draw, runs
 * renderFrame() if a frame is due and paints the result. Each RenderParams block holds its own
 * image, buffers and view matrix, and m_current is the one the library context is set up for.
 * m_frameMutex covers a whole frame, a block's imageMutex its image, its sizeMutex the requested
 * size, and m_renderMutex rendering, picking and layer changes. They are taken in that order,
 * frame first.
 */
#include "VolumeRenderView.h"

#include "AsyncRenderThread.h"
#include "BaseControllerTool.h"
#include "BasePaintTool.h"
#include "BaseVolumeGLPaintTool.h"
#include "Form.h"
#include "GeometryHelpers.h"
#include "Halvex.h"
#include "OpenGLProbe.h"
#include "OverlayPainter.h"
#include "RenderDeviceManager.h"
#include "ThreadHandOff.h"
#include "VolumeModel.h"

#include <QDateTime>
#include <QGLContext>
#include <QGLPixelBuffer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QRegExp>
#include <QTextOption>
#include <QThread>
#include <QThreadPool>
#include <QWheelEvent>

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Which GL features the pixel buffers of this process offer; asked once.
struct GLFeatures
{
    std::mutex mutex;
    bool probed = false;
    bool buffers = false;
    bool framebuffers = false;
};

GLFeatures &glFeatures()
{
    static GLFeatures features;
    return features;
}

// Needs a valid buffer whose context belongs to the calling thread. Later calls return before
// touching the context, so only the first one makes the buffer current and leaves no context
// current behind.
void probeGLFeatures(QGLPixelBuffer *buffer)
{
    GLFeatures &features = glFeatures();
    std::lock_guard<std::mutex> lock(features.mutex);
    if (features.probed)
        return;
    buffer->makeCurrent();
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (context && context->functions()) {
        const QOpenGLFunctions::OpenGLFeatures f = context->functions()->openGLFeatures();
        features.buffers = f.testFlag(QOpenGLFunctions::Buffers);
        features.framebuffers = f.testFlag(QOpenGLFunctions::Framebuffers);
    }
    // A context without functions would answer the same every time.
    features.probed = true;
    buffer->doneCurrent();
}

// Qt's pixel buffer draws through a hidden GL widget of its own, whose
// resize event makes the buffer's context current on the GUI thread. The
// window system reports that widget's geometry some time after it was
// made, possibly while an asynchronous frame owns the context on its own
// thread, where making it current from the GUI thread is fatal. The widget
// is never shown and its size means nothing: its resize events are dropped.
class HiddenSurfaceShield : public QObject
{
public:
    // Returning true stops the event before the widget sees it; events of other kinds pass
    // through.
    bool eventFilter(QObject *, QEvent *event) override { return event->type() == QEvent::Resize; }
};

// The one static filter serves every buffer and outlives them. Qt applies an event filter only to
// objects of the filter's own thread, so this has to run on the GUI thread. The cast gives null,
// and nothing is installed, when the context draws on something other than a widget.
void shieldPixelBufferSurface(QGLPixelBuffer *buffer)
{
    static HiddenSurfaceShield shield;
    QGLContext *context = buffer->context();
    if (auto *surface = context ? dynamic_cast<QWidget *>(context->device()) : nullptr)
        surface->installEventFilter(&shield);
}

QOpenGLFunctions *currentGLFunctions()
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? context->functions() : nullptr;
}

// The library's row-major matrix in the column order glLoadMatrixd takes.
void toGLOrder(const double *m, double *out)
{
    // The x translation, m[3] in row order, ends up in out[12], where OpenGL looks for it.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[4 * c + r] = m[4 * r + c];
}

// One component of the matrix times a homogeneous point. Rows 0 and 1 of a model-view-projection
// matrix give clip x and y, and row 3 gives w, which is positive in front of the eye.
double rowDot(const double *m, int row, const double *v)
{
    return m[4 * row] * v[0] + m[4 * row + 1] * v[1] + m[4 * row + 2] * v[2] + m[4 * row + 3] * v[3];
}

// The first point of the segment front -> back that leaves the view frustum's
// sides, for an edge whose back end lies behind the eye.
bool clipSegmentToViewport(const double *mvp, const double *front, const double *back, double *out)
{
    double f[4], b[4];
    for (int r = 0; r < 4; ++r) {
        f[r] = rowDot(mvp, r, front);
        b[r] = rowDot(mvp, r, back);
    }
    // The front end has to lie before the eye and strictly inside all four sides; otherwise there
    // is no exit point to look for and the caller drops the edge.
    if (!(f[3] > 0.0))
        return false;
    const double nx = f[0] / f[3], ny = f[1] / f[3];
    if (!(nx > -1.0 && nx < 1.0 && ny > -1.0 && ny < 1.0))
        return false;
    // Any crossing on the segment has t of at most 1, so 2 stands for none found.
    double best = 2.0;
    // Crossings of x = -w, x = w, y = -w, y = w along p(t) = f + t (b - f).
    const int coordinate[4] = {0, 0, 1, 1};
    const double sign[4] = {-1.0, 1.0, -1.0, 1.0};
    for (int k = 0; k < 4; ++k) {
        const int i = coordinate[k];
        const double s = sign[k];
        const double denominator = (b[i] - f[i]) - s * (b[3] - f[3]);
        if (denominator == 0.0)
            continue;
        // Solves x(t) = s * w(t). With front x = 0, w = 1 and back x = 1, w = -1, the side s = 1
        // gives t = 1 / 3, where x and w are both 1 / 3. The side s = -1 gives t = 1, so the
        // smaller value wins.
        const double t = (s * f[3] - f[i]) / denominator;
        if (t >= 0.0 && t <= 1.0)
            best = std::min(best, t);
    }
    if (best > 1.0)
        return false;
    // The matrix is linear on homogeneous points, so the t found in clip space holds for the
    // untransformed segment too, as long as the fourth component is interpolated with the rest.
    for (int i = 0; i < 3; ++i)
        out[i] = front[i] + best * (back[i] - front[i]);
    out[3] = front[3] + best * (back[3] - front[3]);
    return true;
}

} // namespace

VolumeRenderView::VolumeRenderView(QWidget *parent, int projectionKind)
    : QWidget(parent)
    , m_projectionKind(projectionKind)
{
    m_current = &m_embedded;
    m_asyncThread = new AsyncRenderThread(this);
    m_guiThread = QThread::currentThread();
    connect(m_asyncThread, &QThread::finished, this, &VolumeRenderView::onAsyncRenderCompleted);
    setClippingEnabled(false);
    // The projection window is measured at the near plane, m_distance - 0.5. This zoom makes its
    // shorter side exactly 1 at m_distance: for a distance of 2 the zoom is 1.333, the half width
    // at 1.5 is 0.375, and at 2 it has grown to 0.5.
    if (m_projectionKind == HXPerspectiveProjection)
        m_zoom = m_distance / float(m_distance - 0.5);
    m_renderDeviceName = QStringLiteral("undefined");
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    m_threads = hxCreateThreads(QThreadPool::globalInstance()->maxThreadCount());
    if (m_threads)
        hxStartThreads(m_threads);
    const int device = RenderDeviceManager::currentDevice();
    m_staticFps = RenderDeviceManager::staticFps(device);
    m_dynamicFps = RenderDeviceManager::dynamicFps(device);
    m_context = hxCreateContext();
    if (m_context && m_threads)
        hxSetContextThreads(m_context, m_threads);
    // Both signals make the rendering thread wait until the slot has run on the view's thread,
    // where the pixel buffers belong. Emitting one of them from the view's own thread would
    // deadlock, so renderFrame() does so only for an asynchronous frame.
    connect(this, &VolumeRenderView::needReallocImageBuffer, this, &VolumeRenderView::asyncReallocImageBuffer,
            Qt::BlockingQueuedConnection);
    connect(this, &VolumeRenderView::needSwitchGLtoThread, this, &VolumeRenderView::switchGLtoThread,
            Qt::BlockingQueuedConnection);
}

VolumeRenderView::~VolumeRenderView()
{
    // An asynchronous frame uses the blocks, the context and the threads, so it has to end first.
    // The library then lets go of the pixel-pack buffers before they are deleted, and the threads
    // go last because the context works with them.
    finishAsyncRender();
    if (m_current == &m_embedded && m_embedded.pixelBuffer)
        unregisterGLResources(&m_embedded);
    releaseGLBuffers(&m_embedded);
    if (m_context)
        hxDestroyContext(m_context);
    if (m_threads)
        hxDestroyThreads(m_threads);
}

// ---- layers ----

void VolumeRenderView::setVolumeCount(int count)
{
    if (count < 0)
        return;
    // The model list and the library's layers change under one lock, so a frame cannot render
    // while the two differ in number.
    std::lock_guard<std::mutex> lock(m_renderMutex);
    m_volumes.resize(size_t(count), nullptr);
    m_shading.resize(size_t(count));
    if (m_context)
        hxSetLayerCount(m_context, count);
}

void VolumeRenderView::setVolume(VolumeModel *model, int layer)
{
    {
        std::lock_guard<std::mutex> lock(m_renderMutex);
        if (layer < 0 || layer >= volumeCount())
            return;
        // The old model is let go before the new one is examined: a null model, one without a
        // volume, or one the library refuses leaves the layer's entry empty, and no change is
        // signalled.
        if (VolumeModel *old = m_volumes[size_t(layer)]) {
            disconnect(old->markerData(), nullptr, this, nullptr);
            m_volumes[size_t(layer)] = nullptr;
            // Another layer may show the same model.
            if (std::find(m_volumes.begin(), m_volumes.end(), old) == m_volumes.end())
                disconnect(old, &VolumeModel::modelChanged, this, &VolumeRenderView::onVolumeVoxelsChanged);
        }
        if (!model || !m_context || !model->volume())
            return;
        if (hxSetLayerVolume(m_context, layer, model->volume()) != HXNoError)
            return;
        m_volumes[size_t(layer)] = model;
        const int device = hxGetVolumeDevice(model->volume());
        const double rating = hxGetDevicePerformance(device);
        // The device with the lowest rating among the layers is the one shown. Layer 0 starts the
        // comparison anew: with layer 0 rated 10 and layer 1 rated 4, the text names the device of
        // layer 1.
        if (layer == 0 || rating < m_performanceRating) {
            m_performanceRating = rating;
            m_renderDeviceName = RenderDeviceManager::deviceName(device, true);
        }
        connect(model->markerData(), &MarkerData::dataChanged, this, &VolumeRenderView::onMarkersChanged,
                Qt::UniqueConnection);
        // The model may be shared by other forms, whose cuts this view shows too.
        connect(model, &VolumeModel::modelChanged, this, &VolumeRenderView::onVolumeVoxelsChanged,
                Qt::UniqueConnection);
    }
    // Sent after the lock is released, since a receiver may pick a point or change a layer, and
    // both lock m_renderMutex again.
    emit volumeModelChanged(layer);
}

VolumeModel *VolumeRenderView::volumeModel(int layer) const
{
    return layer >= 0 && layer < volumeCount() ? m_volumes[size_t(layer)] : nullptr;
}

bool VolumeRenderView::hasVolume() const
{
    // Layer 0 decides: with that layer empty the view counts as having no volume, even if other
    // layers are filled.
    return volumeModel(0) != nullptr;
}

// ---- requests ----

bool VolumeRenderView::requestRender()
{
    // Puts the camera back to the default view and asks for buffers of the widget's present size.
    // It schedules no paint itself, so a caller that wants a frame follows it with refresh().
    if (!hasVolume() || !m_context)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_embedded.sizeMutex);
        m_embedded.requestedSize = size();
        m_embedded.resizeRequested = true;
    }
    double view[16];
    computeViewMatrix(view);
    hxSetViewMatrix(m_context, view);
    emit modelMatrixChanged();
    return true;
}

void VolumeRenderView::refresh()
{
    // Asks for a full frame. refreshOverlay() sets the other flag, which alone lets renderFrame()
    // take the library's incremental path.
    m_embedded.renderRequested = true;
    update();
}

void VolumeRenderView::refreshOverlay()
{
    m_embedded.overlayChanged = true;
    update();
}

void VolumeRenderView::onMarkersChanged()
{
    refreshOverlay();
}

void VolumeRenderView::onVolumeVoxelsChanged()
{
    refresh();
}

void VolumeRenderView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!m_context)
        return;
    {
        // The size is only noted here. The buffers are replaced inside the next frame, because an
        // asynchronous frame may still be writing to the present ones.
        std::lock_guard<std::mutex> lock(m_embedded.sizeMutex);
        m_embedded.requestedSize = event->size();
        m_embedded.resizeRequested = true;
    }
    refresh();
}

// ---- painting ----

void VolumeRenderView::paintImage(QPainter *painter, RenderParams *block)
{
    painter->drawImage(0, 0, block->image);
}

void VolumeRenderView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_messageText.isEmpty()) {
        painter.setPen(Qt::white);
        QTextOption option(Qt::AlignCenter);
        option.setWrapMode(QTextOption::WordWrap);
        painter.drawText(QRectF(rect()), m_messageText, option);
        return;
    }
    const bool volume = hasVolume();
    const int state = m_renderState;
    const bool toolsRun = state == 0 && m_context && volume;
    // A frame in progress is not waited for. The asynchronous one calls back to the GUI thread
    // through blocking signals, so a GUI thread waiting for it here could block both for good.
    // Pending camera changes stay stored until a later paint gets the lock.
    if (m_frameMutex.try_lock()) {
        // Applied before the tools draw, so that they project with the same matrices as the frame
        // that follows.
        if (volume && applyPendingCameraChanges()) {
            m_embedded.renderRequested = true;
            emit modelMatrixChanged();
        }
        if (toolsRun) {
            for (int i = 0; i < paintToolCount(); ++i)
                paintTool(i)->drawGL(nullptr, &painter);
            if (m_embedded.renderRequested || m_embedded.overlayChanged) {
                if (m_embedded.renderRequested)
                    applyTargetFps(targetFps());
                if (activateRenderParams(&m_embedded))
                    renderFrame(&m_embedded, false);
                // Cleared only now because renderFrame() reads both flags to choose between a full
                // and an incremental rendering.
                m_embedded.renderRequested = false;
                m_embedded.overlayChanged = false;
            }
        }
        m_frameMutex.unlock();
    }
    // Tried rather than waited for, for the same reason as the frame lock: the rendering thread
    // keeps this mutex while it waits for a slot on the GUI thread. If it is taken, this paint
    // goes without the image.
    if (m_embedded.imageMutex.try_lock()) {
        if (!m_embedded.image.isNull())
            paintImage(&painter, &m_embedded);
        m_embedded.imageMutex.unlock();
    }
    painter.setPen(Qt::white);
    painter.setBrush(QBrush(Qt::white));
    if (labelsVisible()) {
        const QRect area(5, 5, width() - 10, height() - 10);
        const int flags[4] = {Qt::AlignLeft | Qt::AlignTop, Qt::AlignRight | Qt::AlignTop,
                              Qt::AlignLeft | Qt::AlignBottom, Qt::AlignRight | Qt::AlignBottom};
        for (int i = 0; i < 4; ++i)
            if (!m_shownTexts[i].isEmpty())
                drawOutlinedTextInRect(&painter, area, flags[i], m_shownTexts[i].join(QLatin1Char('\n')), Qt::white,
                                       Qt::black);
    }
    // These drawings come after the image and so lie on top of it, unlike those of drawGL(), which
    // ran before the frame.
    if (toolsRun)
        for (int i = 0; i < paintToolCount(); ++i)
            paintTool(i)->draw(nullptr, &painter);
}

// Call it with m_frameMutex held, as paintEvent(), renderNowIfIdle() and grabRotatedFrame() do,
// and after activateRenderParams() for the same block. With async set it has to run on a thread
// other than the GUI thread.
void VolumeRenderView::renderFrame(RenderParams *block, bool async)
{
    if (!hasVolume())
        return;
    QSize size;
    bool resize = false;
    {
        // Size and flag are taken together and the flag is cleared, so a resize that arrives
        // during the frame is seen as new at the end. If the widget goes to 800 x 600 and then to
        // 1024 x 768 while the first is rendering, the loop runs a second time.
        std::lock_guard<std::mutex> lock(block->sizeMutex);
        size = block->requestedSize;
        resize = block->resizeRequested;
        block->resizeRequested = false;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> imageLock(block->imageMutex);
            if (resize) {
                if (async) {
                    // This thread keeps imageMutex while it waits in the emit, so the slot works
                    // on the block under this lock and must not take it itself. The hand-off calls
                    // around each emit pass the block to the other thread and back.
                    ThreadHandOff::give(block);
                    emit needReallocImageBuffer(size.width(), size.height(), block);
                    ThreadHandOff::take(block);
                } else {
                    reallocImageBuffer(size.width(), size.height(), block);
                }
            }
            // Needed in every round, because the end of the previous one gave the OpenGL context
            // back to the GUI thread.
            if (async) {
                ThreadHandOff::give(block);
                emit needSwitchGLtoThread(QThread::currentThread(), block);
                ThreadHandOff::take(block);
            }
            // The context goes back after the frame even when no image was
            // rendered: the GUI thread's next frame needs it.
            const bool moved = async && block->pixelBuffer;
            if (!block->image.isNull()) {
                const qint64 start = QDateTime::currentMSecsSinceEpoch();
                if (block->pixelBuffer)
                    block->pixelBuffer->makeCurrent();
                // The OpenGL layer has to be drawn and read back before the library renders, since
                // its colours and depths are the background the volume is blended with.
                const bool drawn = prepareGLLayer(block);
                applyBackground(block, drawn);
                {
                    std::lock_guard<std::mutex> renderLock(m_renderMutex);
                    // The incremental path needs an overlay change alone: any request for a full
                    // frame, or an OpenGL layer with nothing in it, takes the full path.
                    if (block->overlayChanged && !block->renderRequested && drawn)
                        hxRenderIncremental(m_context);
                    else
                        hxRender(m_context);
                }
                if (block->pixelBuffer)
                    block->pixelBuffer->doneCurrent();
                // The context may move only when it is no longer current, hence after
                // doneCurrent(), and only the thread that owns it can give it away.
                if (moved && block->pixelBuffer)
                    block->pixelBuffer->context()->moveToThread(m_guiThread);
                // The time covers the OpenGL layer as well as the library's part. A frame of 25 ms
                // shows as 40 FPS, one of 0 ms as 1000.
                const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - start;
                // A frame faster than the clock's tick still shows a finite rate.
                m_measuredFps = float(1000.0 / double(std::max<qint64>(elapsed, 1)));
            } else if (moved && block->pixelBuffer) {
                block->pixelBuffer->context()->moveToThread(m_guiThread);
            }
        }
        std::lock_guard<std::mutex> lock(block->sizeMutex);
        size = block->requestedSize;
        resize = block->resizeRequested;
        block->resizeRequested = false;
        if (!resize)
            break;
    }
    // The GUI thread paints the corner texts without a lock: an asynchronous
    // frame leaves them to the frame that its completion requests.
    if (!async)
        updateInfoText();
}

// Memory pointers are passed only for a part without a pixel-pack buffer; for the others the
// library reads the buffer attached to it earlier. Colour and depth are decided separately, since
// one buffer may have been accepted and the other refused.
void VolumeRenderView::applyBackground(RenderParams *block, bool drawn)
{
    hxSetBackgroundImage(m_context, drawn && !block->colourPackBuffer ? block->glLayerImage.constBits() : nullptr);
    hxSetBackgroundDepth(m_context, drawn && !block->depthPackBuffer ? block->depth.data() : nullptr);
    if (drawn)
        hxEnable(m_context, HXFlagBackgroundImage);
    else
        hxDisable(m_context, HXFlagBackgroundImage);
}

bool VolumeRenderView::prepareGLLayer(RenderParams *block)
{
    // Expects the block's pixel buffer to be current, which renderFrame() sees to. Without a pixel
    // buffer there is no layer, and the volume is rendered with no background.
    block->glLayerDrawn = false;
    if (!block->pixelBuffer)
        return false;
    double modelView[16];
    // Negating the third row flips the eye's z: a point 2 in front of the library's eye goes from
    // z = 2 to z = -2, where OpenGL sees it.
    hxGetLayerModelViewMatrix(m_context, 0, modelView);
    // The library's eye looks along +z, OpenGL's along -z.
    for (int i = 8; i < 12; ++i)
        modelView[i] = -modelView[i];
    double gl[16];
    toGLOrder(modelView, gl);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glLoadMatrixd(gl);
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_NORMALIZE);
    glDisable(GL_LINE_SMOOTH);
    glEnable(GL_LIGHT0);
    // OpenGL transforms a light's position by the model-view matrix in force when it is set. With
    // the identity loaded the light stays at the eye however the volume is turned; popping brings
    // the volume's matrix back for the tools.
    glPushMatrix();
    glLoadIdentity();
    const GLfloat position[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    const GLfloat ambient[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    const GLfloat diffuse[4] = {0.7f, 0.7f, 0.7f, 1.0f};
    const GLfloat specular[4] = {0.3f, 0.3f, 0.3f, 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    glPopMatrix();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (int i = 0; i < 6; ++i) {
        // Clip planes are also transformed by the current model-view matrix when they are set, so
        // they have to be given again in each frame, after the matrix has been loaded.
        if (isClippingEnabled()) {
            glClipPlane(GL_CLIP_PLANE0 + i, m_glClipPlanes[i]);
            glEnable(GL_CLIP_PLANE0 + i);
        } else {
            glDisable(GL_CLIP_PLANE0 + i);
        }
    }
    bool drawn = false;
    // paintGL() stands before "|| drawn" so that the remaining tools are still called once one of
    // them has drawn.
    for (int i = 0; i < paintToolCount(); ++i)
        if (auto *tool = dynamic_cast<BaseVolumeGLPaintTool *>(paintTool(i)))
            drawn = tool->paintGL() || drawn;
    block->glLayerDrawn = drawn;
    if (drawn)
        readBackGLLayer(block);
    return drawn;
}

void VolumeRenderView::readBackGLLayer(RenderParams *block)
{
    const int w = block->glLayerImage.width(), h = block->glLayerImage.height();
    QOpenGLFunctions *f = currentGLFunctions();
    // While a pixel-pack buffer is bound, the last argument of glReadPixels is an offset into it,
    // so null means its start. The binding is undone at once, or the next read into memory would
    // take its pointer for an offset.
    if (block->colourPackBuffer && f) {
        f->glBindBuffer(GL_PIXEL_PACK_BUFFER, block->colourPackBuffer);
        glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        f->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    } else {
        glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, block->glLayerImage.bits());
    }
    if (block->depthPackBuffer && f) {
        f->glBindBuffer(GL_PIXEL_PACK_BUFFER, block->depthPackBuffer);
        glReadPixels(0, 0, w, h, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
        f->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    } else {
        block->depth.resize(size_t(w) * size_t(h));
        glReadPixels(0, 0, w, h, GL_DEPTH_COMPONENT, GL_FLOAT, block->depth.data());
    }
}

// ---- blocks and buffers ----

void VolumeRenderView::unregisterGLResources(RenderParams *block)
{
    // Has to come before releaseGLBuffers(): afterwards the library would still hold the names of
    // deleted buffers. The block's context is made current because the library works on resources
    // of that context.
    if (!m_context || !block->pixelBuffer)
        return;
    block->pixelBuffer->makeCurrent();
    hxSetBackgroundImageGLResource(m_context, 0, HXUndefined);
    hxSetBackgroundDepthGLResource(m_context, 0, HXUndefined);
    block->pixelBuffer->doneCurrent();
}

void VolumeRenderView::releaseGLBuffers(RenderParams *block)
{
    if (block->pixelBuffer) {
        // The pack buffers belong to the pixel buffer's context, so they are deleted while it is
        // current and before it goes. Setting the names to 0 makes later frames read back into
        // memory until new buffers exist.
        if (block->colourPackBuffer || block->depthPackBuffer) {
            block->pixelBuffer->makeCurrent();
            if (QOpenGLFunctions *f = currentGLFunctions()) {
                if (block->colourPackBuffer)
                    f->glDeleteBuffers(1, &block->colourPackBuffer);
                if (block->depthPackBuffer)
                    f->glDeleteBuffers(1, &block->depthPackBuffer);
            }
            block->pixelBuffer->doneCurrent();
        }
        delete block->pixelBuffer;
        block->pixelBuffer = nullptr;
    }
    block->colourPackBuffer = 0;
    block->depthPackBuffer = 0;
}

void VolumeRenderView::reallocImageBuffer(int width, int height, RenderParams *block)
{
    // The caller holds the block's imageMutex. An unchanged size keeps everything, which makes
    // repeated resize requests cheap; setGLLayerEnabled() drops the image first to get past this
    // test.
    if (block == m_current && block->renderingEnabled && !block->image.isNull() && block->image.width() == width
        && block->image.height() == height)
        return;
    // The library context has a single view matrix, so the outgoing block's is saved here and the
    // incoming block's is loaded further down.
    if (m_current && m_current != block && m_context)
        hxGetViewMatrix(m_context, m_current->viewMatrix);
    block->glLayerDrawn = false;
    if (m_context && block == m_current && block->pixelBuffer)
        unregisterGLResources(block);
    releaseGLBuffers(block);
    // A disabled block keeps neither image nor buffers, and renderFrame() renders nothing while
    // the image is null.
    if (!block->renderingEnabled) {
        block->image = QImage();
        return;
    }
    block->image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    if (block->image.isNull())
        return;
    block->image.fill(Qt::black);
    // The library takes the size as two 16-bit numbers. Larger sizes are refused because the cast
    // would wrap: 70000 would arrive as 4464. A refused image is dropped, so that no frame is
    // rendered into memory the library has not accepted.
    if (!m_context || width > 0xffff || height > 0xffff
        || hxSetOutputImage(m_context, block->image.bits(), (unsigned short)width, (unsigned short)height,
                            width * 4)
               != HXNoError) {
        block->image = QImage();
        return;
    }
    if (createPixelBuffer(width, height, block)) {
        block->pixelBuffer->makeCurrent();
        glViewport(0, 0, width, height);
        block->pixelBuffer->doneCurrent();
        block->glLayerImage = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        // 1 is the far plane in OpenGL's depth range, so until a layer is read back nothing lies
        // in front of the volume.
        block->depth.assign(size_t(width) * size_t(height), 1.0f);
    }
    if (m_current != block && m_context)
        hxSetViewMatrix(m_context, block->viewMatrix);
    m_current = block;
    // Comes last because the projection depends on the new image's proportions and is also loaded
    // into the new pixel buffer.
    updateProjection(block);
}

// True means that there is a pixel buffer, not that it has pixel-pack buffers: when those are
// unsupported or refused, readBackGLLayer() copies into memory instead.
bool VolumeRenderView::createPixelBuffer(int width, int height, RenderParams *block)
{
    // Some pixel-buffer queries crash on platforms without OpenGL instead of answering.
    if (!block->glLayerEnabled || !isOpenGLAvailable() || !QGLPixelBuffer::hasOpenGLPbuffers())
        return false;
    block->pixelBuffer = new QGLPixelBuffer(width, height, QGLFormat::defaultFormat());
    if (!block->pixelBuffer->isValid()) {
        delete block->pixelBuffer;
        block->pixelBuffer = nullptr;
        return false;
    }
    shieldPixelBufferSurface(block->pixelBuffer);
    probeGLFeatures(block->pixelBuffer);
    if (!glFeatures().buffers || hxSetBackgroundImageGLResource(m_context, 0, HXGLResourcePBO) != HXNoError)
        return true;
    block->pixelBuffer->makeCurrent();
    QOpenGLFunctions *f = currentGLFunctions();
    if (f) {
        // Four bytes a pixel serve both buffers, for colour as BGRA bytes and for depth as one
        // float: 1920 x 1080 takes 8294400 bytes each.
        const int bytes = width * height * 4;
        auto make = [&](unsigned int *name, HXError (*attach)(HXContext *, unsigned int, HXEnum)) {
            f->glGenBuffers(1, name);
            f->glBindBuffer(GL_PIXEL_PACK_BUFFER, *name);
            f->glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
            f->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
            // A refused buffer is deleted and its name set to 0, so only that part falls back to
            // memory while the other may still use its buffer.
            if (attach(m_context, *name, HXGLResourcePBO) != HXNoError) {
                f->glDeleteBuffers(1, name);
                *name = 0;
            }
        };
        make(&block->colourPackBuffer, hxSetBackgroundImageGLResource);
        make(&block->depthPackBuffer, hxSetBackgroundDepthGLResource);
    }
    block->pixelBuffer->doneCurrent();
    return true;
}

bool VolumeRenderView::registerGLResources(RenderParams *block)
{
    // A block without pixel-pack buffers has nothing to attach, and that counts as success.
    if (!block->pixelBuffer || (!block->colourPackBuffer && !block->depthPackBuffer))
        return true;
    block->pixelBuffer->makeCurrent();
    bool ok = true;
    if (block->colourPackBuffer)
        ok = hxSetBackgroundImageGLResource(m_context, block->colourPackBuffer, HXGLResourcePBO) == HXNoError;
    if (ok && block->depthPackBuffer)
        ok = hxSetBackgroundDepthGLResource(m_context, block->depthPackBuffer, HXGLResourcePBO) == HXNoError;
    block->pixelBuffer->doneCurrent();
    return ok;
}

// Points the library context at another block: view matrix, output image, projection and OpenGL
// resources. Each block thereby keeps its own camera position, while zoom and pan belong to the
// view and are shared by its blocks.
bool VolumeRenderView::activateRenderParams(RenderParams *block)
{
    if (block == m_current)
        return true;
    if (!m_context)
        return false;
    RenderParams *previous = m_current;
    if (previous)
        hxGetViewMatrix(m_context, previous->viewMatrix);
    hxSetViewMatrix(m_context, block->viewMatrix);
    bool pending;
    {
        std::lock_guard<std::mutex> lock(block->sizeMutex);
        pending = block->resizeRequested;
    }
    m_current = block;
    // With a resize pending, or no image yet, the output is left alone: renderFrame() will
    // allocate a new image and attach that one.
    if (!block->image.isNull() && !pending) {
        if (hxSetOutputImage(m_context, block->image.bits(), (unsigned short)block->image.width(),
                             (unsigned short)block->image.height(), block->image.width() * 4)
            != HXNoError) {
            // Cleared before going back, so that the nested call does not save a view matrix into
            // the block that failed. It also finds no previous block of its own, so the recursion
            // ends after one step.
            m_current = nullptr;
            if (previous)
                activateRenderParams(previous);
            return false;
        }
        updateProjection(block);
    }
    if (!registerGLResources(block)) {
        m_current = nullptr;
        if (previous)
            activateRenderParams(previous);
        return false;
    }
    return true;
}

// The new block starts from the context's current view and has no buffers; the pending resize
// makes its first renderFrame() allocate them. It belongs to the caller, who gives it back with
// destroyRenderParams().
RenderParams *VolumeRenderView::createRenderParams(const QSize &size)
{
    auto *block = new RenderParams;
    block->requestedSize = size;
    block->renderRequested = true;
    block->resizeRequested = true;
    if (m_context)
        hxGetViewMatrix(m_context, block->viewMatrix);
    return block;
}

void VolumeRenderView::destroyRenderParams(RenderParams *block)
{
    if (!block || block == &m_embedded)
        return;
    if (block == m_current)
        activateRenderParams(&m_embedded);
    // Going back to the embedded block may fail, and activateRenderParams() then makes the old
    // block current again. It is about to be deleted, so the pointer has to leave it in any case.
    if (block == m_current)
        m_current = &m_embedded;
    releaseGLBuffers(block);
    delete block;
}

void VolumeRenderView::renderNowIfIdle()
{
    // Renders at once without a paint event, or does nothing if a frame is already running. The
    // request flags and pending camera changes are left as they are, for paintEvent() to handle.
    if (!m_frameMutex.try_lock())
        return;
    if (activateRenderParams(&m_embedded))
        renderFrame(&m_embedded, false);
    m_frameMutex.unlock();
}

// Renders the block's view turned by an angle in degrees and then puts the view back. Each call
// starts from the block's stored view, so a series passes 10, 20, 30 rather than steps of 10. It
// waits for a running frame instead of giving up.
void VolumeRenderView::grabRotatedFrame(QImage *result, RenderParams *block, int axis, double angle, bool async)
{
    std::lock_guard<std::mutex> frameLock(m_frameMutex);
    block->renderRequested = true;
    activateRenderParams(block);
    QVector3D centre = rotationCenter();
    double modelView[16];
    // The rotation centre is known in voxels, while the view is rotated in eye space, so it is
    // taken through the model-view matrix first.
    if (m_context && hxGetLayerModelViewMatrix(m_context, 0, modelView) == HXNoError)
        centre = mapPoint(modelView, centre);
    QSize size;
    {
        std::lock_guard<std::mutex> lock(block->sizeMutex);
        size = block->requestedSize;
    }
    *result = QImage(size, QImage::Format_ARGB32_Premultiplied);
    result->fill(0xff000000u);
    QPainter painter;
    if (painter.begin(result)) {
        if (m_context)
            hxRotateView(m_context, centre.x(), centre.y(), centre.z(), HXEnum(axis), angle);
        // Only the OpenGL tools are part of the grabbed picture; what other paint tools draw stays
        // on the widget.
        for (int i = 0; i < paintToolCount(); ++i)
            if (dynamic_cast<BaseVolumeGLPaintTool *>(paintTool(i)))
                paintTool(i)->drawGL(nullptr, &painter);
        renderFrame(block, async);
        {
            std::lock_guard<std::mutex> imageLock(block->imageMutex);
            if (!block->image.isNull())
                painter.drawImage(0, 0, block->image);
        }
        for (int i = 0; i < paintToolCount(); ++i)
            if (dynamic_cast<BaseVolumeGLPaintTool *>(paintTool(i)))
                paintTool(i)->draw(nullptr, &painter);
        painter.end();
    }
    if (m_context) {
        // Without this the next frame, and the matrices the tools read, would keep the turn.
        hxSetViewMatrix(m_context, block->viewMatrix);
        emit modelMatrixChanged();
    }
}

void VolumeRenderView::setRenderingEnabled(bool enabled)
{
    // Acts at once instead of with the next frame: switching off frees the image and buffers,
    // switching on allocates them at the last requested size. No paint is scheduled here.
    QSize size;
    {
        std::lock_guard<std::mutex> lock(m_embedded.imageMutex);
        m_embedded.renderingEnabled = enabled;
        std::lock_guard<std::mutex> sizeLock(m_embedded.sizeMutex);
        size = m_embedded.requestedSize;
    }
    std::lock_guard<std::mutex> lock(m_embedded.imageMutex);
    reallocImageBuffer(size.width(), size.height(), &m_embedded);
}

void VolumeRenderView::setGLLayerEnabled(bool enabled)
{
    RenderParams *block = m_current ? m_current : &m_embedded;
    if (block->glLayerEnabled == enabled)
        return;
    QSize size;
    {
        std::lock_guard<std::mutex> lock(block->imageMutex);
        block->glLayerEnabled = enabled;
        // Without an image the requested size stands in. If that is empty too, only the flag is
        // kept, and it takes effect when buffers are next allocated.
        size = block->image.isNull() ? block->requestedSize : block->image.size();
        // The same size would keep the buffers: start from none.
        block->image = QImage();
        if (size.isEmpty())
            return;
    }
    std::lock_guard<std::mutex> lock(block->imageMutex);
    reallocImageBuffer(size.width(), size.height(), block);
    block->renderRequested = true;
    update();
}

void VolumeRenderView::setMessageText(const QString &text)
{
    m_messageText = text;
    update();
}

// The four setters only store templates, in the order top left, top right, bottom left, bottom
// right, which paintEvent() repeats in its alignment flags. The painted texts change when
// updateInfoText() next runs, after a synchronous frame for instance.
void VolumeRenderView::setTopLeftText(const QStringList &lines)
{
    m_templates[0] = lines;
}

void VolumeRenderView::setTopRightText(const QStringList &lines)
{
    m_templates[1] = lines;
}

void VolumeRenderView::setBottomLeftText(const QStringList &lines)
{
    m_templates[2] = lines;
}

void VolumeRenderView::setBottomRightText(const QStringList &lines)
{
    m_templates[3] = lines;
}

void VolumeRenderView::setSurfaceVolume(double cubicMillimetres)
{
    m_surfaceVolume = cubicMillimetres;
    updateInfoText();
    update();
}

void VolumeRenderView::updateInfoText()
{
    const QRegExp visible(QStringLiteral("\\S+"));
    for (int i = 0; i < 4; ++i) {
        // Keeps the lines with at least one visible character, so an empty value leaves no gap in
        // the corner.
        const QStringList shown = m_templates[i].filter(visible);
        if (shown != m_shownTexts[i])
            m_shownTexts[i] = shown;
    }
    // The status lines are appended to the shown copy, not to the template. That copy therefore
    // differs from the filtered template on the next call and is reset above, which keeps the
    // lines from piling up.
    m_shownTexts[1] << tr("Render device: %1").arg(m_renderDeviceName)
                    << tr("Zoom: %1").arg(QString::number(m_zoom, 'f', 3))
                    << tr("FPS: %1").arg(QString::number(m_measuredFps, 'f', 2));
    if (m_editNoteShown) {
        for (const VolumeModel *model : m_volumes) {
            // isEdited() takes the model's voxel lock shared, so this waits for a running cut and
            // must not be reached by a thread that holds that lock.
            if (model && model->isEdited()) {
                m_shownTexts[1] << tr("Volume edited in another form");
                break;
            }
        }
    }
    // Given in cubic millimetres and shown in cubic centimetres: 12500 reads as 12.500. Zero hides
    // the line.
    if (m_surfaceVolume != 0.0)
        m_shownTexts[1] << tr("Surface internal volume: %1 cm%2")
                               .arg(QString::number(m_surfaceVolume / 1000.0, 'f', 3))
                               .arg(QChar(0x00B3));
}

// ---- camera ----

float VolumeRenderView::nearClipDistance() const
{
    // Near and far plane lie 1 before and 1 behind m_distance + 0.5, the depth at which
    // computeViewMatrix() places the model.
    return float(m_distance - 0.5);
}

float VolumeRenderView::farClipDistance() const
{
    return float(m_distance + 1.5);
}

void VolumeRenderView::computeViewMatrix(double out[16])
{
    double m0[16];
    hxMatrixIdentity(m0);
    // The library's model space runs along the volume's axes; the
    // orientation's transpose takes them to the patient's, so that the
    // camera faces the patient the same way whichever plane the slices
    // were taken in.
    if (hasVolume() && m_context)
        volumeModel(0)->orientationTransposedMatrix(m0);
    double t[16], a[16];
    hxMatrixTranslation(t, 0.0, 0.0, m_distance + 0.5);
    hxMatrixMultiply(a, t, m0);
    double toCentre[16], rotation[16], fromCentre[16], tmp[16], r[16];
    // Turns by a quarter about the model's own position: moved to the origin, rotated, moved back.
    // A bare rotation would turn about the eye and carry the model out of the clipping range.
    // hxMatrixRotation() takes radians, whereas hxRotateView() is given degrees elsewhere.
    hxMatrixTranslation(toCentre, a[3], a[7], a[11]);
    hxMatrixRotation(rotation, HXXAxis, -M_PI / 2.0);
    hxMatrixTranslation(fromCentre, -a[3], -a[7], -a[11]);
    hxMatrixMultiply(tmp, toCentre, rotation);
    hxMatrixMultiply(r, tmp, fromCentre);
    hxMatrixMultiply(out, r, a);
}

void VolumeRenderView::updateProjection(RenderParams *block)
{
    if (!block || block->image.isNull() || !m_context)
        return;
    // The shorter image side spans 1 / zoom and the longer one more, so the picture is not
    // distorted. At zoom 1 an image of 800 x 600 gets a half height of 0.5 and a half width of
    // 0.667; 600 x 800 swaps the two.
    const double aspect = double(block->image.width()) / double(block->image.height());
    const double half = 0.5 / m_zoom;
    const double halfWidth = half * std::max(aspect, 1.0);
    const double halfHeight = half * (aspect <= 1.0 ? 1.0 / aspect : 1.0);
    const double left = m_panX - halfWidth, right = m_panX + halfWidth;
    const double bottom = m_panY - halfHeight, top = m_panY + halfHeight;
    const double nearPlane = nearClipDistance(), farPlane = farClipDistance();
    hxSetProjection(m_context, HXEnum(m_projectionKind), left, right, bottom, top, nearPlane, farPlane);
    // OpenGL gets the same window and planes as the library, so that the tools' colours and depths
    // line up with the volume pixel by pixel.
    if (block->pixelBuffer) {
        block->pixelBuffer->makeCurrent();
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        if (m_projectionKind == HXParallelProjection)
            glOrtho(left, right, bottom, top, nearPlane, farPlane);
        else
            glFrustum(left, right, bottom, top, nearPlane, farPlane);
        glMatrixMode(GL_MODELVIEW);
        block->pixelBuffer->doneCurrent();
    }
}

bool VolumeRenderView::applyPendingCameraChanges()
{
    bool applied = false;
    if (m_context) {
        // The centre is taken once, before any turn. That holds for both turns about it, since a
        // rotation leaves its own centre in place; the turns about the eye and the shift come
        // afterwards and do not need it.
        QVector3D centre = rotationCenter();
        double modelView[16];
        if (hxGetLayerModelViewMatrix(m_context, 0, modelView) == HXNoError)
            centre = mapPoint(modelView, centre);
        const double cx = centre.x(), cy = centre.y(), cz = centre.z();
        if (m_pendingCentreY != 0.0) {
            hxRotateView(m_context, cx, cy, cz, HXYAxis, m_pendingCentreY);
            applied = true;
        }
        if (m_pendingCentreX != 0.0) {
            hxRotateView(m_context, cx, cy, cz, HXXAxis, -m_pendingCentreX);
            applied = true;
        }
        if (m_pendingOriginY != 0.0) {
            hxRotateView(m_context, 0.0, 0.0, 0.0, HXYAxis, m_pendingOriginY);
            applied = true;
        }
        if (m_pendingOriginX != 0.0) {
            hxRotateView(m_context, 0.0, 0.0, 0.0, HXXAxis, -m_pendingOriginX);
            applied = true;
        }
        if (m_pendingOriginZ != 0.0) {
            hxRotateView(m_context, 0.0, 0.0, 0.0, HXZAxis, m_pendingOriginZ);
            applied = true;
        }
        if (m_pendingShift[0] != 0.0 || m_pendingShift[1] != 0.0 || m_pendingShift[2] != 0.0) {
            hxTranslateView(m_context, m_pendingShift[0], m_pendingShift[1], m_pendingShift[2]);
            applied = true;
        }
    }
    // Emptied even when there is no context, so that input gathered meanwhile does not make the
    // camera jump later.
    m_pendingCentreY = m_pendingCentreX = 0.0;
    m_pendingOriginY = m_pendingOriginX = m_pendingOriginZ = 0.0;
    m_pendingShift[0] = m_pendingShift[1] = m_pendingShift[2] = 0.0;
    return applied;
}

QVector3D VolumeRenderView::rotationCenter() const
{
    // In voxel units: the middle of the clipping box while clipping is on, else of the whole
    // volume, which is (256, 256, 150) for 512 x 512 x 300 voxels.
    if (isClippingEnabled())
        return boxCenter();
    if (hasVolume() && volumeModel(0)->volume()) {
        HXVolume *volume = volumeModel(0)->volume();
        return QVector3D(float(hxGetVolumeSize(volume, HXXAxis) / 2.0), float(hxGetVolumeSize(volume, HXYAxis) / 2.0),
                         float(hxGetVolumeSize(volume, HXZAxis) / 2.0));
    }
    return QVector3D(0.0f, 0.0f, 0.0f);
}

void VolumeRenderView::setZoomFactor(double zoom)
{
    m_zoom = zoom;
    // If another block is current the context is left alone, and the embedded block gets the new
    // zoom when it is next activated or reallocated. No paint is scheduled here.
    if (m_current == &m_embedded) {
        updateProjection(&m_embedded);
        m_embedded.renderRequested = true;
    }
}

void VolumeRenderView::resetZoom()
{
    // The pan is cleared first because setZoomFactor() builds the projection from it.
    m_panX = 0.0;
    m_panY = 0.0;
    setZoomFactor(1.0);
}

void VolumeRenderView::zoomByDelta(double delta)
{
    // Moving down makes delta positive and zooms out: 10 pixels divide the zoom by 1.05, and 100
    // pixels upwards multiply it by about 1.63. The exponent makes equal movements there and back
    // cancel out.
    setZoomFactor(m_zoom * std::pow(1.05, -delta / 10.0));
    m_cameraGesture = true;
}

void VolumeRenderView::pan(double dx, double dy)
{
    m_cameraGesture = true;
    // The shorter side spans 1 / zoom in the projection, so the volume follows the pointer: 60
    // pixels in a widget of 800 x 600 shift it by 0.1 at zoom 1 and by 0.05 at zoom 2. A widget
    // without area would divide by zero.
    const double s = m_zoom * std::min(width(), height());
    if (s <= 0.0)
        return;
    m_pendingShift[0] += dx / s;
    m_pendingShift[1] += dy / s;
}

void VolumeRenderView::rotateByMouseDelta(double dx, double dy)
{
    m_cameraGesture = true;
    // 0.3 degrees a pixel, so 100 pixels turn by 30. The amounts add up until a paint applies
    // them.
    m_pendingCentreY += 0.3 * dx;
    m_pendingCentreX += 0.3 * dy;
}

bool VolumeRenderView::isInteracting() const
{
    return m_cameraGesture || m_toolInteraction;
}

bool VolumeRenderView::viewMatrix(double out[16]) const
{
    return m_context && hxGetViewMatrix(m_context, out) == HXNoError;
}

bool VolumeRenderView::setViewMatrix(const double m[16])
{
    if (!m_context || hxSetViewMatrix(m_context, m) != HXNoError)
        return false;
    emit modelMatrixChanged();
    return true;
}

bool VolumeRenderView::layerMatrix(int kind, double out[16]) const
{
    // Callers such as projectToScreen() ignore the result, so a failure has to leave a usable
    // matrix, the identity. Kind 0 is the model-view matrix; any other kind includes the
    // projection.
    hxMatrixIdentity(out);
    if (!m_context)
        return false;
    const HXError error = kind == 0 ? hxGetLayerModelViewMatrix(m_context, 0, out)
                                    : hxGetLayerModelViewProjectionMatrix(m_context, 0, out);
    if (error != HXNoError) {
        hxMatrixIdentity(out);
        return false;
    }
    return true;
}

bool VolumeRenderView::modelMatrix(Matrix4d &matrix) const
{
    double view[16], def[16];
    hxMatrixIdentity(view);
    if (m_context)
        hxGetViewMatrix(m_context, view);
    // Takes the default view out of the current one, leaving what the user has changed: the result
    // is the identity while the camera stands at its default. The cast is only needed because
    // computeViewMatrix() is not declared const; it writes nothing but its output.
    const_cast<VolumeRenderView *>(this)->computeViewMatrix(def);
    if (hxMatrixInvert(def) != HXNoError)
        hxMatrixIdentity(def);
    hxMatrixMultiply(matrix.data(), view, def);
    return true;
}

void VolumeRenderView::modelViewMatrix(Matrix4d &matrix) const
{
    layerMatrix(0, matrix.data());
}

void VolumeRenderView::modelViewProjectionMatrix(Matrix4d &matrix) const
{
    layerMatrix(1, matrix.data());
}

QSize VolumeRenderView::libraryImageSize() const
{
    int w = 0, h = 0;
    // The rendered image can lag behind the widget during a resize, so projected points follow the
    // image's size and fall back to the widget's when there is none.
    if (m_context && hxGetContextValue(m_context, HXValueImageWidth, &w) == HXNoError
        && hxGetContextValue(m_context, HXValueImageHeight, &h) == HXNoError && w > 0 && h > 0)
        return QSize(w, h);
    return size();
}

QPointF VolumeRenderView::toWidgetPoint(const QPointF &ndc) const
{
    const QSize s = libraryImageSize();
    // For an image of 800 x 600, (0, 0) becomes (400, 300) and (-1, -1) becomes (0, 0), the top
    // left corner: y is not flipped.
    return QPointF((ndc.x() + 1.0) / 2.0 * s.width(), (ndc.y() + 1.0) / 2.0 * s.height());
}

QPointF VolumeRenderView::toNormalizedPoint(const QPointF &pixel) const
{
    return QPointF(2.0 * pixel.x() / width() - 1.0, 2.0 * pixel.y() / height() - 1.0);
}

QPointF VolumeRenderView::rotationFromMouseDelta(const QPointF &delta) const
{
    // A vertical movement turns about x and a horizontal one about y: (10, 20) gives (-6, 3)
    // degrees.
    return QPointF(-0.3 * delta.y(), 0.3 * delta.x());
}

QPointF VolumeRenderView::shiftFromMouseDelta(const QPointF &delta) const
{
    return QPointF(delta.x() / (width() * m_zoom), delta.y() / (height() * m_zoom));
}

// Draws one edge between two homogeneous points of four doubles each, in voxel coordinates.
void VolumeRenderView::drawClippingBox(QPainter *painter, const QColor &colour, const double *from,
                                       const double *to)
{
    if (!painter)
        return;
    double mvp[16];
    layerMatrix(1, mvp);
    double a[4], b[4];
    std::memcpy(a, from, sizeof(a));
    std::memcpy(b, to, sizeof(b));
    const double wa = rowDot(mvp, 3, a), wb = rowDot(mvp, 3, b);
    if (wa <= 0.0 && wb <= 0.0)
        return;
    // Dividing by a negative w would mirror the hidden end to the wrong side of the picture. That
    // end is replaced by the point where the edge leaves the viewport, and the visible end is
    // passed first, as clipSegmentToViewport() requires.
    if (wa <= 0.0) {
        double clipped[4];
        if (!clipSegmentToViewport(mvp, b, a, clipped))
            return;
        std::memcpy(a, clipped, sizeof(a));
    } else if (wb <= 0.0) {
        double clipped[4];
        if (!clipSegmentToViewport(mvp, a, b, clipped))
            return;
        std::memcpy(b, clipped, sizeof(b));
    }
    auto toWidget = [&](const double *p) {
        const double w = rowDot(mvp, 3, p);
        const double x = w != 0.0 ? rowDot(mvp, 0, p) / w : 0.0;
        const double y = w != 0.0 ? rowDot(mvp, 1, p) / w : 0.0;
        return toWidgetPoint(QPointF(x, y));
    };
    const QPointF pa = toWidget(a), pb = toWidget(b);
    painter->setRenderHint(QPainter::Antialiasing, true);
    drawOutlinedLine(painter, pa, pb, 2.0f, colour, Qt::black);
    painter->setRenderHint(QPainter::Antialiasing, false);
}

// Sets the view to the default view turned by the given rotation, replacing the earlier turn
// instead of adding to it, while the rotation centre keeps its place before the eye. The caller
// announces the change and asks for a frame.
void VolumeRenderView::rotateModel(const Matrix4d &rotation)
{
    if (!m_context)
        return;
    const QVector3D centre = rotationCenter();
    const double c[4] = {centre.x(), centre.y(), centre.z(), 1.0};
    double modelView[16], view[16];
    layerMatrix(0, modelView);
    hxGetViewMatrix(m_context, view);
    double cEye[4];
    hxMatrixTransformVector(cEye, modelView, c);
    double viewInverse[16];
    std::memcpy(viewInverse, view, sizeof(view));
    if (hxMatrixInvert(viewInverse) != HXNoError)
        return;
    double toWorld[16], cWorld[4];
    // The inverse view times the model-view matrix leaves the model's own placement, which gives
    // the centre's position before the view is applied.
    hxMatrixMultiply(toWorld, viewInverse, modelView);
    hxMatrixTransformVector(cWorld, toWorld, c);
    double d[16], b[16];
    computeViewMatrix(d);
    hxMatrixMultiply(b, rotation.data(), d);
    double bInverse[16];
    std::memcpy(bInverse, b, sizeof(b));
    if (hxMatrixInvert(bInverse) != HXNoError)
        return;
    double back[4];
    // Finds the point that the turned view would bring to the centre's present eye position.
    // Shifting the centre there before the turn makes it land exactly where it was.
    hxMatrixTransformVector(back, bInverse, cEye);
    double t[16], result[16];
    hxMatrixTranslation(t, back[0] - cWorld[0], back[1] - cWorld[1], back[2] - cWorld[2]);
    hxMatrixMultiply(result, b, t);
    hxSetViewMatrix(m_context, result);
}

void VolumeRenderView::rotateByAngles(double ax, double ay)
{
    // Radians become degrees, and the values replace pending turns instead of adding to them. The
    // x sign is reversed once more in applyPendingCameraChanges(), so the view turns by +ax about
    // x and by -ay about y.
    m_pendingCentreY = -ay * 180.0 / M_PI;
    m_pendingCentreX = -ax * 180.0 / M_PI;
    m_embedded.renderRequested = true;
    update();
}

void VolumeRenderView::updateView()
{
    update();
}

void VolumeRenderView::repaintView()
{
    repaint();
}

void VolumeRenderView::resetClippingBoxGeometry()
{
    if (!hasVolume() || !volumeModel(0)->volume())
        return;
    HXVolume *volume = volumeModel(0)->volume();
    const double sx = hxGetVolumeSize(volume, HXXAxis), sy = hxGetVolumeSize(volume, HXYAxis),
                 sz = hxGetVolumeSize(volume, HXZAxis);
    Matrix4d box;
    // The diagonal scales a unit box to the volume's size in voxels, and the centre is half of
    // that, matching rotationCenter().
    box.data()[0] = sx;
    box.data()[5] = sy;
    box.data()[10] = sz;
    setBoxMatrix(box);
    setBoxCenter(sx / 2.0, sy / 2.0, sz / 2.0);
}

void VolumeRenderView::createClippingPlanes()
{
    if (!m_context)
        return;
    // The coefficients are placeholders; what counts are the ids. Run this before
    // setClippingPlane(), which addresses the library's planes by them.
    for (int i = 0; i < 6; ++i)
        setClipPlaneId(i, hxAddClipPlane(m_context, 1.0f, 0.0f, 0.0f, 0.0f));
}

void VolumeRenderView::setClippingPlane(int i, double a, double b, double c, double d)
{
    if (i < 0 || i >= 6)
        return;
    if (m_context)
        hxSetClipPlane(m_context, clipPlaneId(i), float(a), float(b), float(c), float(d));
    m_glClipPlanes[i][0] = a;
    m_glClipPlanes[i][1] = b;
    m_glClipPlanes[i][2] = c;
    // OpenGL keeps the points where a * x + b * y + c * z plus the fourth value is not negative,
    // so d changes sign: a = 1 and d = 10 keep x >= 10. The stored planes are loaded again in each
    // frame by prepareGLLayer().
    m_glClipPlanes[i][3] = -d;
    if (m_embedded.pixelBuffer) {
        m_embedded.pixelBuffer->makeCurrent();
        glClipPlane(GL_CLIP_PLANE0 + i, m_glClipPlanes[i]);
        glEnable(GL_CLIP_PLANE0 + i);
        m_embedded.pixelBuffer->doneCurrent();
    }
    setClippingEnabled(true);
}

void VolumeRenderView::beginInteraction()
{
    m_toolInteraction = true;
    refresh();
}

void VolumeRenderView::endInteraction()
{
    if (setToolInteraction(false))
        refresh();
}

// ---- picking ----

bool VolumeRenderView::pickPoint(const QPointF &position, QVector3D *a, QVector3D *b, int layer)
{
    if (!m_context)
        return false;
    // The first result is where the ray meets the layer, in voxels, the second the vector from
    // there along its path, so their sum is the far end. Both outputs stay untouched on failure.
    double entry[3], path[3];
    std::lock_guard<std::mutex> lock(m_renderMutex);
    if (hxPickPoint(m_context, layer, float(position.x()), float(position.y()), entry, path) != HXNoError)
        return false;
    *a = QVector3D(float(entry[0]), float(entry[1]), float(entry[2]));
    *b = QVector3D(float(path[0]), float(path[1]), float(path[2]));
    return true;
}

QVector3D VolumeRenderView::findSurfacePoint(const QPointF &position, int layer)
{
    Q_UNUSED(layer);
    QVector3D a, b;
    if (!pickPoint(position, &a, &b, 0))
        return invalidVector3D();
    // Picks answer voxel centres at integers, the section query at half-integers.
    const float section[6] = {a.x() + 0.5f, a.y() + 0.5f, a.z() + 0.5f,
                              a.x() + b.x() + 0.5f, a.y() + b.y() + 0.5f, a.z() + b.z() + 0.5f};
    // A fraction of the path from 0 to 1; the negative start value survives if nothing is hit. The
    // lock is taken again here because pickPoint() has released it, and it could not be taken
    // twice at once.
    float t = -1.0f;
    {
        std::lock_guard<std::mutex> lock(m_renderMutex);
        if (hxIntersectSections(m_context, 1, section, &t) != HXNoError)
            return invalidVector3D();
    }
    if (!(t >= 0.0f))
        return invalidVector3D();
    // Uses the unshifted points, so the answer is back in coordinates with voxel centres at
    // integers: a = (10, 20, 0), b = (0, 0, 100) and t = 0.25 give (10, 20, 25).
    return a + t * b;
}

QVector3D VolumeRenderView::pickSurfacePoint(const QPointF &position)
{
    return findSurfacePoint(position, 0);
}

QPointF VolumeRenderView::projectToScreen(const QVector3D &point) const
{
    double mvp[16];
    layerMatrix(1, mvp);
    const double p[4] = {point.x(), point.y(), point.z(), 1.0};
    const double w = rowDot(mvp, 3, p);
    // A point at or behind the eye has no place on the screen. Written as a negation, the test
    // also catches a w that is not a number.
    if (!(w > 0.0))
        return invalidPointF();
    return toWidgetPoint(QPointF(rowDot(mvp, 0, p) / w, rowDot(mvp, 1, p) / w));
}

QPointF VolumeRenderView::projectPoint(const QVector3D &point)
{
    return projectToScreen(point);
}

// ---- input ----

bool VolumeRenderView::isCameraGestureStart(QMouseEvent *event) const
{
    // A press names its own button, so button() is tested here; isCameraGesture() tests only the
    // held buttons, because a move event carries no button of its own. A plain right press goes to
    // the active tool.
    const Qt::KeyboardModifiers mods = event->modifiers();
    return event->button() == Qt::MiddleButton || (event->button() == Qt::RightButton && (mods & Qt::AltModifier))
        || ((event->buttons() & Qt::RightButton) && (mods & Qt::ShiftModifier));
}

bool VolumeRenderView::isCameraGesture(QMouseEvent *event) const
{
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool right = event->buttons() & Qt::RightButton;
    return (event->buttons() & Qt::MiddleButton) || (right && (mods & Qt::AltModifier))
        || (right && (mods & Qt::ShiftModifier));
}

void VolumeRenderView::mousePressEvent(QMouseEvent *event)
{
    // A camera gesture bypasses the active tool; any other press is offered to it first. An unused
    // press is ignored so that the parent widget gets it.
    if (!isCameraGestureStart(event)) {
        BaseControllerTool *tool = m_form ? m_form->activeTool() : nullptr;
        if (tool && tool->mousePressEvent(this, event)) {
            update();
            return;
        }
    }
    m_lastMouse = event->localPos();
    event->ignore();
}

void VolumeRenderView::mouseMoveEvent(QMouseEvent *event)
{
    if (isCameraGesture(event)) {
        const QPointF d = event->localPos() - m_lastMouse;
        // Control wins over Shift when both are held; with neither the volume turns. The handler
        // gathers the movement and the next paintEvent() applies it, so many moves may share one
        // frame.
        if (event->modifiers() & Qt::ControlModifier) {
            zoomByDelta(d.y());
        } else if (event->modifiers() & Qt::ShiftModifier) {
            pan(d.x(), d.y());
        } else {
            m_cameraGesture = true;
            m_pendingCentreY += 0.3 * d.x();
            m_pendingCentreX += 0.3 * d.y();
        }
        update();
    } else {
        BaseControllerTool *tool = m_form ? m_form->activeTool() : nullptr;
        if (tool && tool->mouseMoveEvent(this, event))
            update();
    }
    // Kept up to date without a button as well, so that a gesture starts from the pointer's latest
    // position and not with a jump.
    m_lastMouse = event->localPos();
}

void VolumeRenderView::mouseReleaseEvent(QMouseEvent *event)
{
    BaseControllerTool *tool = m_form ? m_form->activeTool() : nullptr;
    if (tool && tool->mouseReleaseEvent(this, event)) {
        update();
        return;
    }
    const bool wasInteracting = isInteracting();
    m_cameraGesture = false;
    // The end of an interaction asks for one more frame. If a tool interaction is still running,
    // the state has not changed and none is requested.
    if (wasInteracting != isInteracting())
        m_embedded.renderRequested = true;
    m_lastMouse = event->localPos();
    if (m_embedded.renderRequested)
        update();
}

void VolumeRenderView::wheelEvent(QWheelEvent *event)
{
    if (event->angleDelta().y() == 0)
        return;
    BaseControllerTool *tool = m_form ? m_form->activeTool() : nullptr;
    if (tool && tool->wheelEvent(this, event)) {
        update();
        return;
    }
    // A usual wheel step reports 120, so one step changes the zoom by 5 percent. Unlike
    // zoomByDelta() this does not start a camera gesture, because no button release would follow
    // to end it.
    m_zoom *= std::pow(1.05, event->angleDelta().y() / 120.0);
    if (m_current == &m_embedded) {
        updateProjection(&m_embedded);
        m_embedded.renderRequested = true;
    }
    update();
}

void VolumeRenderView::keyPressEvent(QKeyEvent *event)
{
    BaseControllerTool *tool = m_form ? m_form->activeTool() : nullptr;
    if (tool && tool->keyPressEvent(this, event)) {
        update();
        return;
    }
    // One hundredth of what the shorter side shows, so a key press moves the picture equally far
    // at any zoom: 0.005 at zoom 2.
    const double step = 0.01 / m_zoom;
    switch (event->key()) {
    case Qt::Key_Left:
        // Assigned, not added: several presses before the next paint move by one step only.
        m_pendingShift[0] = step;
        break;
    case Qt::Key_Right:
        m_pendingShift[0] = -step;
        break;
    case Qt::Key_Up:
        // Up and Down shift along the third axis, the depth of the view, not up and down the
        // screen.
        m_pendingShift[2] = -step;
        break;
    case Qt::Key_Down:
        m_pendingShift[2] = step;
        break;
    default:
        event->ignore();
        return;
    }
    update();
}
