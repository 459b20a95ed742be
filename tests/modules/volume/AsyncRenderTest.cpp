// Asynchronous frames of the 3-D render view on the X display: a frame on
// the view's own thread while the GUI thread serves its GL requests, the
// render-frame thread over several views, and a view destroyed in the middle
// of its frame. Labelled "stress": ThreadSanitizer runs them too.
#include "VolumeTestSupport.h"
#include "HeadCtVolume.h"

#include "AsyncRenderThread.h"
#include "DicomObject.h"
#include "FakeRenderDevices.h"
#include "Form.h"
#include "LoadVolumeForSeriesThread.h"
#include "OpenGLProbe.h"
#include "PixelDataCache.h"
#include "RenderDeviceManager.h"
#include "RenderFrameThread.h"
#include "SettingsStore.h"
#include "TestData.h"
#include "ThreadHandOff.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"

#include <QApplication>
#include <QGLContext>
#include <QGLPixelBuffer>
#include <QHBoxLayout>
#include <QOpenGLContext>
#include <QPointer>
#include <QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace VolumeTestSupport;

// PoCL, which the library's device list loads, hands threads stacks taken
// from malloc; AddressSanitizer would unmap them as its own.
extern "C" const char *__asan_default_options()
{
    return "use_sigaltstack=0";
}

namespace {

// Counts the frames rendered off the GUI thread and on it.
class CountingView : public VolumeRenderView
{
public:
    using VolumeRenderView::VolumeRenderView;
    ~CountingView() override { finishAsyncRender(); }

    std::atomic<int> asyncFrames{0};
    std::atomic<int> guiFrames{0};

protected:
    void applyBackground(RenderParams *block, bool drawn) override
    {
        if (QThread::currentThread() == qApp->thread())
            ++guiFrames;
        else
            ++asyncFrames;
        VolumeRenderView::applyBackground(block, drawn);
    }
};

class TestForm : public Form
{
public:
    TestForm() : Form(-1) {}
    void setFormObjects(const SharedFormObjectsList &) override {}
    QString formType() const override { return QStringLiteral("TEST_FORM"); }
};

// Serves events until the condition holds; the bound only guards a hang.
bool serveUntil(const std::function<bool()> &done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Waits without serving events; the bound only guards a hang.
bool spinUntil(const std::function<bool()> &done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Opaque white above 300 HU, nothing below.
void setBone(HXContext *context, HXVolume *volume)
{
    for (int d = hxGetVolumeDensityMin(volume); d <= hxGetVolumeDensityMax(volume); ++d) {
        const bool bone = d >= 300;
        hxSetLayerOpacity(context, 0, d, bone ? 1.0f : 0.0f);
        hxSetLayerColor(context, 0, HXAmbientColor, d, 0.3f, 0.3f, 0.3f);
        hxSetLayerColor(context, 0, HXDiffuseColor, d, 0.7f, 0.7f, 0.7f);
    }
}

} // namespace

class AsyncRenderTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!isOpenGLAvailable() || headCtSeriesFolder().isEmpty())
            return;
        s_headCt.load();
        s_model = s_headCt.model();
    }
    static void TearDownTestSuite()
    {
        s_model = nullptr;
        s_headCt.release();
    }

    void SetUp() override
    {
        if (!isOpenGLAvailable())
            GTEST_SKIP() << "no OpenGL on this display";
        ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
        ASSERT_NE(s_model, nullptr);
    }

    // A view of the head CT with its first frame rendered on the GUI thread.
    template <class View>
    static void prepare(View *view, const QSize &size)
    {
        view->setVolumeCount(1);
        view->setVolume(s_model, 0);
        setBone(view->context(), s_model->volume());
        view->resize(size);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view));
        EXPECT_TRUE(view->requestRender());
        view->refresh();
        view->repaint();
    }

    static HeadCtVolume s_headCt;
    static VolumeModel *s_model;
};

HeadCtVolume AsyncRenderTest::s_headCt;
VolumeModel *AsyncRenderTest::s_model = nullptr;

// A resize pending when the frame starts is reallocated by the GUI thread on
// the frame's request; the frame gives the same picture as one rendered in
// the paint event, and the GL context is back on the GUI thread afterwards.
TEST_F(AsyncRenderTest, FrameOnItsThreadMatchesThePaintEventsFrame)
{
    CountingView view(nullptr, HXPerspectiveProjection);
    prepare(&view, QSize(160, 160));
    RenderParams *block = view.embeddedParams();
    const int painted = view.guiFrames;
    ASSERT_NE(block->pixelBuffer, nullptr);

    view.resize(120, 100);
    view.startAsyncRender();
    EXPECT_EQ(view.renderState(), 2);
    // Painting meanwhile neither renders nor waits for the frame.
    view.repaint();
    EXPECT_EQ(view.guiFrames, painted);
    ASSERT_TRUE(serveUntil([&] { return view.renderState() == 0; }));
    EXPECT_EQ(view.asyncFrames, 1);
    EXPECT_TRUE(view.asyncRenderThread()->errorText().isEmpty());
    ASSERT_EQ(block->image.size(), QSize(120, 100));
    ASSERT_NE(block->pixelBuffer, nullptr);
    EXPECT_EQ(block->pixelBuffer->context()->contextHandle()->thread(), qApp->thread());

    // The completion asks for one frame on the GUI thread, which also writes the texts.
    view.repaint();
    view.repaint();
    EXPECT_EQ(view.guiFrames, painted + 1);
    EXPECT_TRUE(view.shownText(1).join(QLatin1Char('\n')).contains(QLatin1String("FPS: ")));
    const QImage paintedImage = block->image.copy();

    // Another frame starts once the last one has completed, at the quality
    // the paint event chose for this size.
    view.startAsyncRender();
    ASSERT_TRUE(serveUntil([&] { return view.renderState() == 0; }));
    EXPECT_EQ(view.asyncFrames, 2);
    EXPECT_EQ(block->image, paintedImage);
}

// Three views of a form render on their own threads before the form's busy
// state ends.
TEST_F(AsyncRenderTest, RenderFrameThreadRendersEveryViewOfTheForm)
{
    TestForm form;
    auto *layout = new QHBoxLayout(&form);
    QVector<VolumeRenderView *> views;
    std::vector<CountingView *> counting;
    for (int i = 0; i < 3; ++i) {
        auto *view = new CountingView(&form, HXPerspectiveProjection);
        layout->addWidget(view);
        views << view;
        counting.push_back(view);
    }
    form.resize(480, 160);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    for (CountingView *view : counting) {
        prepare(view, view->size());
        view->refresh();
    }
    auto *thread = new RenderFrameThread;
    thread->setRenderViews(views);
    QPointer<RenderFrameThread> alive(thread);
    ASSERT_TRUE(form.startAsyncOperation(thread));
    EXPECT_TRUE(form.isAsyncOperationRunning());
    ASSERT_TRUE(serveUntil([&] { return !form.isAsyncOperationRunning(); }));
    for (CountingView *view : counting) {
        EXPECT_EQ(view->asyncFrames, 1);
        EXPECT_EQ(view->renderState(), 0);
    }
    // The framework deletes the thread.
    ASSERT_TRUE(serveUntil([&] { return alive.isNull(); }));
}

// A view whose frame runs when the thread starts is only waited for; a view
// the form has suspended is left alone.
TEST_F(AsyncRenderTest, RenderFrameThreadWaitsForARunningFrameAndSkipsASuspendedView)
{
    CountingView running(nullptr, HXPerspectiveProjection), suspended(nullptr, HXPerspectiveProjection);
    prepare(&running, QSize(128, 128));
    prepare(&suspended, QSize(128, 128));
    suspended.setRenderState(1);

    running.refresh();
    running.startAsyncRender();
    RenderFrameThread thread;
    thread.setRenderViews({&running, &suspended});
    thread.start();
    // Without events served the frame cannot complete: the thread meets it running.
    ASSERT_TRUE(spinUntil([&] { return running.asyncRenderWaiters() == 1; }));
    ASSERT_TRUE(serveUntil([&] { return thread.isFinished(); }));
    ASSERT_TRUE(thread.wait());
    EXPECT_TRUE(thread.errorText().isEmpty());
    EXPECT_EQ(running.asyncFrames, 1);
    EXPECT_EQ(suspended.asyncFrames, 0);
    EXPECT_EQ(suspended.renderState(), 1);
    ASSERT_TRUE(serveUntil([&] { return running.renderState() == 0; }));
}

TEST(AsyncRenderThreads, WithoutViewsTheyOnlyReport)
{
    RenderFrameThread frames;
    frames.start();
    ASSERT_TRUE(frames.wait());
    EXPECT_EQ(frames.errorText(), QStringLiteral("Error: invalid thread parameters - volumeRenderViewList is empty"));

    AsyncRenderThread alone(nullptr);
    alone.start();
    ASSERT_TRUE(alone.wait());
    ThreadHandOff::take(&alone);
    EXPECT_EQ(alone.errorText(), QStringLiteral("Error: invalid thread parameters"));
}

// The frame waits for the GUI thread's reallocation when the view goes: the
// destructor serves it instead of waiting for ever.
TEST_F(AsyncRenderTest, DestroyingAViewDuringItsFrameEnds)
{
    for (const bool resize : {true, false}) {
        SCOPED_TRACE(resize);
        auto *view = new VolumeRenderView(nullptr, HXPerspectiveProjection);
        prepare(view, QSize(256, 256));
        if (resize)
            view->resize(300, 280);
        view->refresh();
        view->startAsyncRender();
        ASSERT_EQ(view->renderState(), 2);
        delete view;
    }
}

// A form that goes with its views in the middle of their frames, at the
// finest quality the library offers so that the frames take long.
TEST_F(AsyncRenderTest, ClosingAFormDuringItsViewsFramesEnds)
{
    auto *form = new TestForm;
    auto *layout = new QHBoxLayout(form);
    std::vector<VolumeRenderView *> views;
    for (int i = 0; i < 2; ++i) {
        auto *view = new VolumeRenderView(form, HXPerspectiveProjection);
        layout->addWidget(view);
        views.push_back(view);
    }
    form->resize(600, 300);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    for (VolumeRenderView *view : views) {
        prepare(view, view->size());
        hxSetQualityLevel(view->context(), 3);
        hxSetImageScale(view->context(), 2.0);
        view->refresh();
        view->startAsyncRender();
        ASSERT_EQ(view->renderState(), 2);
    }
    // Some of the frames' requests served, the frames under way.
    QCoreApplication::processEvents();
    delete form;
}
