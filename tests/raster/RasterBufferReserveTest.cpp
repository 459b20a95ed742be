// The reserve of view-sized buffers made on worker threads: what a take
// finds, that a clear drops buffers still being made, that buffers are
// handed out whole under concurrent takes, and that images over reserved
// buffers draw like any other.
#include "RasterBufferReserve.h"
#include "ReserveWait.h"
#include "RasterImage.h"
#include "RasterImageRendering.h"
#include "RenderConfigPresets.h"
#include "ResampleFilter.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace {

// 100 x 50 pixels: capacities 20000 (4 bytes a pixel) and 10000 (2).
const QSize kView(100, 50);

// The reserve is shared by the whole process, so each test must start and end with it empty.
class RasterBufferReserveTest : public testing::Test
{
protected:
    void SetUp() override { RasterBufferReserve::clear(); }
    void TearDown() override
    {
        // The clear comes first so that jobs still running have their results dropped. The wait
        // then keeps those jobs from running on into the next test.
        RasterBufferReserve::clear();
        QThreadPool::globalInstance()->waitForDone();
    }

    // Returns once a buffer of each of the two sizes is ready. A failed ASSERT leaves only this
    // helper, not the test that called it.
    void prepareAndWait()
    {
        RasterBufferReserve::prepareForView(kView);
        ASSERT_TRUE(waitForReservedBuffer(20000));
        ASSERT_TRUE(waitForReservedBuffer(10000));
    }
};

TEST_F(RasterBufferReserveTest, TakesTheSmallestReadyBufferThatItFillsAtLeastHalf)
{
    EXPECT_TRUE(RasterBufferReserve::take(10000).isNull()) << "nothing before prepareForView";

    // A capacity of 0 means that take must return a null array.
    struct Case { qint64 bytes; qint64 capacity; };
    // 5000 fills exactly half of the small buffer, while 4999 fills half of neither. 10001 no
    // longer fits the small one but fills half of the large one, and 20001 fits none. Zero and
    // negative sizes get nothing.
    const Case cases[] = {
        { 10000, 10000 }, { 5000, 10000 }, { 4999, 0 }, { 10001, 20000 },
        { 20000, 20000 }, { 20001, 0 }, { 0, 0 }, { -1, 0 },
    };
    for (const Case &c : cases) {
        // Repeated for each case because the previous take emptied a place. The view is already
        // prepared, so in later rounds it is the waiting that counts.
        prepareAndWait();
        QByteArray buffer = RasterBufferReserve::take(c.bytes);
        if (c.capacity == 0) {
            EXPECT_TRUE(buffer.isNull()) << c.bytes;
            continue;
        }
        ASSERT_FALSE(buffer.isNull()) << c.bytes;
        // The size is cut to the request while the capacity still shows which buffer was handed
        // out.
        EXPECT_EQ(buffer.size(), c.bytes);
        EXPECT_EQ(buffer.capacity(), c.capacity) << c.bytes;
        // Ready again at once for the next case.
        RasterBufferReserve::giveBack(std::move(buffer));
    }
}

TEST_F(RasterBufferReserveTest, OnlyTheFirstPreparationCountsUntilCleared)
{
    prepareAndWait();
    // This view would need 4000000 bytes, but the reserve is already prepared for the small one
    // and ignores the call.
    RasterBufferReserve::prepareForView(QSize(1000, 1000));
    // Without this wait a null result could merely mean that the buffer was not finished yet.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(RasterBufferReserve::take(4000000).isNull());

    RasterBufferReserve::clear();
    // A clear also drops buffers that were ready, and it lets the next preparation choose a new
    // size.
    EXPECT_TRUE(RasterBufferReserve::take(20000).isNull());
    RasterBufferReserve::prepareForView(QSize(1000, 1000));
    EXPECT_TRUE(waitForReservedBuffer(4000000));
}

TEST_F(RasterBufferReserveTest, AClearDropsBuffersStillBeingMade)
{
    // The two buffers would be 16000000 and 8000000 bytes. At the clear their jobs may be waiting,
    // running or finished, and the outcome must be the same each time.
    RasterBufferReserve::prepareForView(QSize(2000, 2000));
    RasterBufferReserve::clear();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(RasterBufferReserve::take(16000000).isNull());
    EXPECT_TRUE(RasterBufferReserve::take(8000000).isNull());
}

TEST_F(RasterBufferReserveTest, KeepsOneReadyBufferOfEachKind)
{
    prepareAndWait();
    QThreadPool::globalInstance()->waitForDone();
    // Taking the buffer starts a replacement on a worker, and the wait below lets it arrive while
    // this one is still held.
    QByteArray first = RasterBufferReserve::take(10000);
    // Kept only to compare addresses, never to read through. The replacement was allocated while
    // first was alive, so the two addresses must differ.
    const char *firstData = first.constData();
    QThreadPool::globalInstance()->waitForDone();
    // The refill came first: the buffer given back now is one too many.
    RasterBufferReserve::giveBack(std::move(first));
    // An array that never came from the reserve is offered as well, while the place for its size
    // is already filled.
    RasterBufferReserve::giveBack(QByteArray(10000, 'x'));
    const QByteArray again = RasterBufferReserve::take(10000);
    ASSERT_FALSE(again.isNull());
    EXPECT_NE(again.constData(), firstData);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FALSE(RasterBufferReserve::take(10000).isNull()) << "taken buffers are made again";
}

TEST_F(RasterBufferReserveTest, BorrowsAnyLargeEnoughBufferAndMakesNoneAgain)
{
    prepareAndWait();
    QThreadPool::globalInstance()->waitForDone();
    // Borrowing has no half-full rule: 100 bytes get the 10000 buffer, and the next request moves
    // on to the larger one.
    QByteArray first = RasterBufferReserve::borrow(100);
    QByteArray second = RasterBufferReserve::borrow(100);
    EXPECT_EQ(first.size(), 100);
    EXPECT_EQ(first.capacity(), 10000);
    EXPECT_EQ(second.capacity(), 20000);
    QThreadPool::globalInstance()->waitForDone();
    // With the workers idle and both buffers out, even one byte finds nothing, so borrowing
    // started no replacement.
    EXPECT_TRUE(RasterBufferReserve::borrow(1).isNull());
    RasterBufferReserve::giveBack(std::move(first));
    RasterBufferReserve::giveBack(std::move(second));
    // A null array has capacity 0, so this also fails if the large buffer did not come back.
    EXPECT_EQ(RasterBufferReserve::borrow(10001).capacity(), 20000);
}

TEST_F(RasterBufferReserveTest, ImagesOverReservedBuffersDrawAndHandTheirBufferOn)
{
    prepareAndWait();
    QImage image = RasterBufferReserve::takeImage(kView);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), kView);
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    const uchar *reserved = image.constBits();
    image.fill(0xff336699u);
    EXPECT_EQ(image.constBits(), reserved) << "written in place, not copied";
    // The last pixel of the view lies at the very end of the 20000 bytes, so the image must cover
    // the whole buffer.
    EXPECT_EQ(image.pixel(99, 49), 0xff336699u);
    // A copy shares the buffer: it goes back only with the last image.
    QImage copy = image;
    image = QImage();
    EXPECT_EQ(copy.pixel(0, 0), 0xff336699u);
    copy = QImage();
    RasterBufferReserve::clear();
    EXPECT_TRUE(RasterBufferReserve::takeImage(kView).isNull());
}

// Buffers that come back hold what their last user left there: a rendering
// through them is the one made with fresh memory.
TEST_F(RasterBufferReserveTest, RenderingsThroughReusedBuffersMatchFreshOnes)
{
    // The values run from -819 to 703, well within signed 16 bits.
    RasterImage image(QSize(20, 10), RasterImage::Signed16);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setValue(x, y, 0, float(x * 37 - y * 91));
    const WindowLevel window(0, 800);
    const RenderConfig config = createGreyLevelConfig(false);
    // The first fills the view exactly, 20 x 10 times 5. The second turns the image about its
    // centre (10, 5), placed at the view's centre (50, 25).
    const QTransform transforms[] = {
        QTransform::fromScale(5, 5),
        QTransform().translate(50, 25).rotate(30).scale(4, 4).translate(-10, -5),
        QTransform::fromTranslate(200, 0),   // covers nothing
    };
    // Rendered before any preparation, while the reserve is empty, so these images cannot use
    // returned buffers.
    std::vector<QImage> fresh;
    for (const QTransform &t : transforms)
        fresh.push_back(renderImage(image, kView, t, ResampleFilter::Bicubic, window, config));

    prepareAndWait();
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < fresh.size(); ++i) {
            // The drawing's buffer and its scratch memory both come back dirty.
            for (const qint64 capacity : {10000, 20000}) {
                QByteArray dirty = RasterBufferReserve::take(capacity);
                // Null is acceptable here: the last rendering may have taken the buffer and its
                // replacement may still be in the making.
                if (!dirty.isNull()) {
                    dirty.fill('\x5a');
                    RasterBufferReserve::giveBack(std::move(dirty));
                }
            }
            EXPECT_EQ(renderImage(image, kView, transforms[i], ResampleFilter::Bicubic, window, config), fresh[i])
                    << "round " << round << " transform " << i;
        }
    }
}

// Takes, gives back and clears from several threads at once: every buffer
// handed out is whole and its own (ThreadSanitizer runs this too).
TEST_F(RasterBufferReserveTest, ConcurrentTakesGetWholeBuffersOfTheirOwn)
{
    RasterBufferReserve::prepareForView(kView);
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is copied because the loop goes on changing it. torn is shared by reference and
        // outlives the threads, which are joined below.
        threads.emplace_back([t, &torn] {
            for (int i = 0; i < 300; ++i) {
                // 16000 is too large for the small buffer and fills more than half of the large
                // one, so the takes alternate between both.
                const qint64 bytes = (i % 2) ? 10000 : 16000;
                QByteArray buffer = RasterBufferReserve::take(bytes);
                if (buffer.isNull())
                    continue;
                if (buffer.size() != bytes)
                    ++torn;
                const char mark = char('a' + t);
                buffer.fill(mark);
                // Gives the other threads a chance to write. If two of them held the same memory,
                // the count of this thread's letter would fall short.
                QThread::yieldCurrentThread();
                if (buffer.count(mark) != bytes)
                    ++torn;
                RasterBufferReserve::giveBack(std::move(buffer));
                // Only the first thread clears, after its rounds 99, 199 and 299, while others may
                // still hold older buffers. Preparing again is needed or later takes would find
                // nothing.
                if (t == 0 && i % 100 == 99) {
                    RasterBufferReserve::clear();
                    RasterBufferReserve::prepareForView(kView);
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
