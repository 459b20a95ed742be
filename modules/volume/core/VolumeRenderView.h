#pragma once

#include "ClippingBoxView.h"

#include <QImage>
#include <QPointF>
#include <QSize>
#include <QStringList>
#include <QVector>
#include <QVector3D>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

class AsyncRenderThread;
class Form;
class RenderConfig;
class WindowLevel;
class QGLPixelBuffer;
class VolumeModel;
struct HXContext;
struct HXThreads;

// One target of the library's frames: the output image, the OpenGL layer
// of the 3-D tools (an off-screen GL surface read back as BGRA and depth)
// and the request flags. Every view embeds one for the screen; further ones
// render captures at other sizes.
struct RenderParams
{
    QImage image;
    std::mutex imageMutex;
    // Set by the GUI thread's requests while an asynchronous frame reads them.
    std::atomic<bool> renderRequested{false};
    std::atomic<bool> overlayChanged{false};
    bool resizeRequested = false;
    std::mutex sizeMutex;
    bool renderingEnabled = true;
    QSize requestedSize;
    unsigned int colourPackBuffer = 0;
    unsigned int depthPackBuffer = 0;
    bool glLayerEnabled = true;
    QGLPixelBuffer *pixelBuffer = nullptr;
    QImage glLayerImage;
    std::vector<float> depth;
    bool glLayerDrawn = false;
    double viewMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// Shows the volumes of its layers through the ray-tracing library, with the
// OpenGL drawing of the 3-D tools composited into the rays by depth and
// their 2-D drawing and the corner texts painted over the frame. Requests
// only set flags: one frame per paint, whatever came in between.
class VolumeRenderView : public QWidget, public ClippingBoxView
{
    Q_OBJECT

public:
    VolumeRenderView(QWidget *parent, int projectionKind);
    ~VolumeRenderView() override;

    // Frame pipeline.
    virtual bool requestRender();
    virtual void refresh();
    void refreshOverlay();
    virtual void updateInfoText();
    virtual void paintImage(QPainter *painter, RenderParams *block);
    void renderFrame(RenderParams *block, bool async);
    bool prepareGLLayer(RenderParams *block);
    bool activateRenderParams(RenderParams *block);
    RenderParams *createRenderParams(const QSize &size);
    void destroyRenderParams(RenderParams *block);
    void renderNowIfIdle();
    void grabRotatedFrame(QImage *result, RenderParams *block, int axis, double angle, bool async);
    void setRenderingEnabled(bool enabled);
    // The current block's OpenGL layer; switching reallocates its buffers.
    void setGLLayerEnabled(bool enabled);
    void setMessageText(const QString &text);
    QString messageText() const { return m_messageText; }
    void setTopLeftText(const QStringList &lines);
    void setTopRightText(const QStringList &lines);
    void setBottomLeftText(const QStringList &lines);
    void setBottomRightText(const QStringList &lines);
    // Corner 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
    QStringList shownText(int corner) const { return m_shownTexts[corner]; }
    void setSurfaceVolume(double cubicMillimetres);
    void setRenderState(int state) { m_renderState = state; }
    int renderState() const { return m_renderState.load(); }
    void setForm(Form *form) { m_form = form; }
    Form *form() const { return m_form; }
    HXContext *context() const { return m_context; }
    RenderParams *embeddedParams() { return &m_embedded; }
    RenderParams *currentParams() const { return m_current; }
    float measuredFps() const { return m_measuredFps; }
    QString renderDeviceName() const { return m_renderDeviceName; }
    double performanceRating() const { return m_performanceRating; }
    float staticFps() const { return m_staticFps; }
    float dynamicFps() const { return m_dynamicFps; }

    // Adaptive quality and asynchronous frames.
    struct QualityChoice
    {
        double scale = 1.0;
        int level = 0;
    };
    // The image scale and quality level that aim a frame at the target
    // rate, from the device's rating, the covered pixels and the layers.
    static QualityChoice chooseQuality(double rating, int area, int layers, double target);
    virtual int fittedImageArea() const;
    virtual void applyTargetFps(float target);
    virtual float targetFps() const;
    // True when isInteracting() changed.
    bool setToolInteraction(bool interacting);
    // Both may be called from any thread; the GUI thread must keep serving
    // events while a frame it started runs.
    void startAsyncRender();
    void waitForAsyncRender();
    // Threads blocked in waitForAsyncRender(), for tests that order a start
    // against a running frame.
    int asyncRenderWaiters() const;
    AsyncRenderThread *asyncRenderThread() const { return m_asyncThread; }

signals:
    void needReallocImageBuffer(int imageWidth, int imageHeight, RenderParams *params);
    void needSwitchGLtoThread(QThread *dstThread, RenderParams *params);

public slots:
    void onToolDynamicQuality(bool dynamic);
    void setStaticFps(float fps);
    void setDynamicFps(float fps);
    void asyncReallocImageBuffer(int width, int height, RenderParams *renderParams);
    void switchGLtoThread(QThread *thread, RenderParams *renderParams);
    void onAsyncRenderCompleted();

protected:
    // Waits for the asynchronous frame, serving its GL requests meanwhile.
    // A subclass with overrides that a frame calls starts its own
    // destructor with it, before its part of the object goes.
    void finishAsyncRender();

private:
    friend class AsyncRenderThread;
    // The asynchronous frame's body, on its thread.
    void renderAsyncFrame();
    void acquireAsyncPermit();
    void releaseAsyncPermit();

    AsyncRenderThread *m_asyncThread = nullptr;
    // The semaphore of one permit, held while an asynchronous frame runs.
    mutable std::mutex m_permitMutex;
    std::condition_variable m_permitFree;
    bool m_permitTaken = false;
    int m_permitWaiters = 0;

public:

    // Layers.
    void setVolumeCount(int count);
    void setVolume(VolumeModel *model, int layer);
    VolumeModel *volumeModel(int layer) const;
    int volumeCount() const { return int(m_volumes.size()); }
    // Whether the texts say when a shown volume carries cuts: on, but in
    // the views of the form that made them and can undo them.
    void setEditNoteShown(bool shown) { m_editNoteShown = shown; }
    bool editNoteShown() const { return m_editNoteShown; }

    // Layers' transfer functions, render methods, cuts and visible voxels.
    void setLayerMatrix(int layer, const double m[16]);
    virtual void applyRenderConfigs(RenderConfig *config, WindowLevel *windowLevel, int layer);
    // 0 composite, 1 MIP, 2 MinIP, 3 average intensity.
    void setRenderMethod(int method);
    int renderMethod() const;
    // 0 none, 1 MIP: what the render configuration forces.
    int configRenderMethod() const { return m_configRenderMethod; }
    void updateConfigRenderMethod(RenderConfig *config);
    void setConfigRenderMethod(int method);
    virtual void applyRenderMethod();
    bool cutVolumeByMask(const void *mask, int layer);
    // One undo step on every layer, or no change on any.
    bool cutVolumesByContour(const QVector<QPointF> &polygon, bool inverse);
    bool readVisibleVoxels(quint32 *bits, int rowStride, float threshold, int layer);

protected:
    // Seams around a layer's cut, the error box and the light, for tests.
    virtual bool cutModelByMask(VolumeModel *model, const quint32 *mask, int *error);
    virtual bool cutModelByContour(VolumeModel *model, const QVector<QPointF> &polygon, bool force, bool inverse,
                                   int *error);
    virtual void showUndoMemoryError();
    // Type 0 switches the light off.
    virtual void applyLight(int type, double shininess);

private:
    int m_renderMethod = 0;
    int m_configRenderMethod = 0;

public:
    // Camera.
    virtual void resetZoom();
    virtual QVector3D pickSurfacePoint(const QPointF &position);
    virtual QPointF projectPoint(const QVector3D &point);
    virtual bool isCameraGestureStart(QMouseEvent *event) const;
    virtual bool isCameraGesture(QMouseEvent *event) const;
    virtual void zoomByDelta(double delta);
    virtual void pan(double dx, double dy);
    virtual void computeViewMatrix(double out[16]);
    virtual bool isInteracting() const;
    virtual float nearClipDistance() const;
    virtual float farClipDistance() const;
    double zoom() const { return m_zoom; }
    void setZoomFactor(double zoom);
    // The centre of the projection window in eye units; takes effect with
    // the next updateProjection.
    QPointF projectionPan() const { return QPointF(m_panX, m_panY); }
    void setProjectionPan(const QPointF &pan)
    {
        m_panX = pan.x();
        m_panY = pan.y();
    }
    int projectionKind() const { return m_projectionKind; }
    void updateProjection(RenderParams *block);
    bool applyPendingCameraChanges();
    QVector3D rotationCenter() const;
    void rotateByMouseDelta(double dx, double dy);
    bool viewMatrix(double out[16]) const;
    bool setViewMatrix(const double m[16]);
    QPointF projectToScreen(const QVector3D &point) const;
    bool pickPoint(const QPointF &position, QVector3D *a, QVector3D *b, int layer);
    QVector3D findSurfacePoint(const QPointF &position, int layer);
    bool isCameraGestureActive() const { return m_cameraGesture; }

    // The 3-D view contract.
    bool modelMatrix(Matrix4d &matrix) const override;
    bool isVolumeView() const override { return true; }
    void modelViewMatrix(Matrix4d &matrix) const override;
    void modelViewProjectionMatrix(Matrix4d &matrix) const override;
    QPointF toWidgetPoint(const QPointF &ndc) const override;
    QPointF toNormalizedPoint(const QPointF &pixel) const override;
    QPointF rotationFromMouseDelta(const QPointF &delta) const override;
    QPointF shiftFromMouseDelta(const QPointF &delta) const override;
    void drawClippingBox(QPainter *painter, const QColor &colour, const double *from, const double *to) override;
    void rotateModel(const Matrix4d &rotation) override;
    void rotateByAngles(double ax, double ay) override;
    void updateView() override;
    void resetClippingBoxGeometry() override;
    void createClippingPlanes() override;
    void setClippingPlane(int i, double a, double b, double c, double d) override;
    void beginInteraction() override;
    void endInteraction() override;
    void repaintView() override;
    bool fitToModel(double box[6]) override;

signals:
    void modelMatrixChanged();
    void volumeModelChanged(int layer);

public slots:
    void reallocImageBuffer(int width, int height, RenderParams *renderParams);
    void onMarkersChanged();
    // A shown volume's voxels changed (a cut, undo or redo, in any form).
    void onVolumeVoxelsChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

    // For views that add lines of their own after the base's texts.
    void setShownText(int corner, const QStringList &lines) { m_shownTexts[corner] = lines; }

    // Seams around the GL read-back and the library's background inputs.
    virtual void readBackGLLayer(RenderParams *block);
    virtual void applyBackground(RenderParams *block, bool drawn);

private:
    friend class EndoscopyRenderView;
    bool createPixelBuffer(int width, int height, RenderParams *block);
    void releaseGLBuffers(RenderParams *block);
    bool registerGLResources(RenderParams *block);
    void unregisterGLResources(RenderParams *block);
    bool hasVolume() const;
    bool layerMatrix(int kind, double out[16]) const;
    QSize libraryImageSize() const;

    Form *m_form = nullptr;
    HXContext *m_context = nullptr;
    HXThreads *m_threads = nullptr;
    std::vector<VolumeModel *> m_volumes;
    struct LayerShading
    {
        bool shaded = false;
        double shininess = 1.0;
    };
    std::vector<LayerShading> m_shading;
    RenderParams *m_current = nullptr;
    RenderParams m_embedded;
    std::mutex m_renderMutex;
    std::mutex m_frameMutex;
    std::atomic<int> m_renderState{0};
    int m_projectionKind;
    double m_distance = 1.0;
    double m_zoom = 1.0;
    double m_panX = 0.0;
    double m_panY = 0.0;
    // Degrees: about the centre's Y and X axes, then about the eye origin's Y, X and Z axes.
    double m_pendingCentreY = 0.0;
    double m_pendingCentreX = 0.0;
    double m_pendingOriginY = 0.0;
    double m_pendingOriginX = 0.0;
    double m_pendingOriginZ = 0.0;
    double m_pendingShift[3] = {0.0, 0.0, 0.0};
    QPointF m_lastMouse;
    bool m_cameraGesture = false;
    bool m_toolInteraction = false;
    std::atomic<float> m_measuredFps{0.0f};
    float m_staticFps = 0.0f;
    float m_dynamicFps = 0.0f;
    double m_performanceRating = 1.0;
    double m_surfaceVolume = 0.0;
    bool m_editNoteShown = true;
    QStringList m_templates[4];
    QStringList m_shownTexts[4];
    QString m_renderDeviceName;
    QString m_messageText;
    double m_glClipPlanes[6][4] = {};
    QThread *m_guiThread = nullptr;
};
