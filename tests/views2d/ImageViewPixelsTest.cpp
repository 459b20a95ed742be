// What the image view puts on screen and into captures: the order of flips
// and rotation, captures of the visible part, overlay painters, lazy renders
// and a real CT frame against DCMTK's own rendering.
#include "BasePaintTool.h"
#include "DicomCodecs.h"
#include "DicomObject.h"
#include "DicomRasterImage.h"
#include "ImageView.h"
#include "OverlayPaintTool.h"
#include "PixelDataCache.h"
#include "RasterBufferReserve.h"
#include "RenderConfigPresets.h"
#include "ReserveWait.h"
#include "TestData.h"
#include "ViewsTestSupport.h"

#include <QBitmap>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QThread>
#include <QThreadPool>

#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

namespace {

// Blocks of `block` pixels, each with its own value, left to right and top to bottom.
RasterImage blockImage(int columns, int rows, int block)
{
    // Integer division sets the steps: with 4 by 4 blocks, block (1, 0) holds 1 * 255 / 16 = 15
    // and the last one 15 * 255 / 16 = 239. A single block is 0 throughout.
    RasterImage image(QSize(columns * block, rows * block), RasterImage::Unsigned8);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setValue(x, y, 0, float(((y / block) * columns + x / block) * 255 / (columns * rows)));
    return image;
}

// Replaces layer 0 with no unit and no transform of its own. The default window, centre 128 and
// width 256, spans the values blockImage makes.
void setGreyLayer(ImageView &view, const RasterImage &image, const WindowLevel &window = WindowLevel(128, 256))
{
    view.setLayer(0, image, QString(), window, createGreyLevelConfig(false), QTransform());
}

// grab() makes the widget paint itself, so pending changes are rendered here. The fixed format
// lets images from different sources be compared directly.
QImage shown(ImageView &view)
{
    return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class CountingImageView : public ImageView
{
public:
    // Counts each rendering pass and then does the real one, so the screen stays correct while
    // renders tells whether a paint reused the kept drawing.
    void renderLayers() override
    {
        ++renders;
        ImageView::renderLayers();
    }
    int renders = 0;
};

// Paints a filled square in viewport coordinates and records the viewport it was given.
template <typename Base>
class SquarePainter : public Base
{
public:
    SquarePainter(const QString &id, QColor color, QPoint corner) : m_id(id), m_color(color), m_corner(corner) {}
    QString id() const override { return m_id; }
    bool paintGL(const ViewportInfo &, QPainter *) override { return false; }
    // Keeps the viewport details of the latest call, so a test can tell a screen paint from a
    // capture and see whether the painter was called at all.
    bool paint(const ViewportInfo &info, QPainter *painter) override
    {
        lastOffscreen = info.isOffscreen();
        lastDpi = info.dpiX();
        lastSize = info.size();
        painter->fillRect(QRect(m_corner, QSize(4, 4)), m_color);
        return true;
    }
    bool lastOffscreen = false;
    int lastDpi = 0;
    QSize lastSize;

private:
    QString m_id;
    QColor m_color;
    QPoint m_corner;
};

} // namespace

TEST(ImageViewPixels, FlipFirstThenRotationAboutTheCentre)
{
    const int block = 8;
    const RasterImage image = blockImage(4, 4, block);
    ImageView plain;
    plain.resize(32, 32);
    setGreyLayer(plain, image);
    const QImage upright = shown(plain);

    ImageView view;
    view.resize(32, 32);
    setGreyLayer(view, image);
    // Rotation and flip are only stored by their setters; invalidate() makes the next paint use
    // them.
    view.setRotation(90);
    view.setFlip(Qt::YAxis, true);
    view.invalidate();
    const QImage turned = shown(view);
    // The block positions below hold only at one screen pixel per image pixel, so the test stops
    // here at another zoom.
    ASSERT_EQ(view.effectiveZoom(), 1.0);

    // Mirrored left-right and then turned a quarter clockwise about the centre:
    // block (x, y) lands on (3 - y, 3 - x). Turning first would give (y, x).
    // The resampler softens block edges; the middle of each block is flat.
    for (int by = 0; by < 4; ++by) {
        for (int bx = 0; bx < 4; ++bx) {
            // Takes the middle pixel of the source block as its value. Block (1, 0), grey 15 or
            // so, is then looked for in block (3, 2), at x 26 to 29 and y 18 to 21.
            const int expected = qRed(upright.pixel(bx * block + block / 2, by * block + block / 2));
            for (int dy = 2; dy < block - 2; ++dy) {
                for (int dx = 2; dx < block - 2; ++dx) {
                    const QRgb p = turned.pixel((3 - by) * block + dx, (3 - bx) * block + dy);
                    EXPECT_NEAR(qRed(p), expected, 1) << "block " << bx << "," << by;
                }
            }
        }
    }
}

TEST(ImageViewPixels, CaptureOfTheVisibleRectangleIsWhatTheScreenShows)
{
    struct Case { double rotation; bool flipVertical; QRectF visible; };
    // The image is 64 by 32 and the view 200 by 200, so it is enlarged by 200 / 64 = 3.125 to 200
    // by 100, leaving 50 pixels free above and below. A quarter turn moves the free strips to the
    // sides.
    const Case cases[] = {
        { 0, false, QRectF(0, 50, 200, 100) },
        { 90, true, QRectF(50, 0, 100, 200) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rotation);
        ImageView view;
        view.resize(200, 200);
        setGreyLayer(view, blockImage(8, 4, 8));
        view.setRotation(c.rotation);
        view.setFlip(Qt::XAxis, c.flipVertical);
        view.invalidate();
        const QImage screen = shown(view);
        const QRectF visible = view.visibleImageRect();
        EXPECT_EQ(visible, c.visible);
        // The capture has just the size of the visible part, and captureTransform() must shift the
        // image to its corner. It is then compared exactly, pixel by pixel, with the same part cut
        // from the screen.
        const QImage capture = view.renderToImage(visible.size().toSize(), view.captureTransform(), false);
        ASSERT_FALSE(capture.isNull());
        EXPECT_EQ(capture.convertToFormat(QImage::Format_RGB32), screen.copy(visible.toRect()));
    }
}

TEST(ImageViewPixels, CapturesDrawOverlayPaintersOnly)
{
    ImageView view;
    view.resize(32, 32);
    // The layer's value 0 lies far below the window around 1000, so a coloured pixel can only come
    // from a painter.
    setGreyLayer(view, blockImage(1, 1, 32), WindowLevel(1000, 10));   // black
    // The two painters differ in their base class alone: one is an OverlayPaintTool, the other a
    // plain BasePaintTool. On screen both draw; in a capture only the first may.
    auto *measurement = new SquarePainter<OverlayPaintTool>(QStringLiteral("measure"), Qt::red, QPoint(2, 2));
    auto *scoutLine = new SquarePainter<BasePaintTool>(QStringLiteral("scout"), Qt::green, QPoint(20, 2));
    view.addPaintTool(measurement);
    view.addPaintTool(scoutLine);

    const QImage screen = shown(view);
    EXPECT_EQ(screen.pixel(3, 3), qRgb(255, 0, 0));
    EXPECT_EQ(screen.pixel(21, 3), qRgb(0, 255, 0));
    EXPECT_FALSE(measurement->lastOffscreen);

    // With false as the last argument even the overlay painter is left out, so both sample points
    // stay black.
    const QImage bare = view.renderToImage(QSize(32, 32), view.viewTransform(), false);
    EXPECT_EQ(bare.pixel(3, 3), qRgb(0, 0, 0));
    EXPECT_EQ(bare.pixel(21, 3), qRgb(0, 0, 0));

    // Clears the size recorded by the screen paint, so that it stays invalid unless the capture
    // calls this painter.
    scoutLine->lastSize = QSize();
    // Differs from the 32 by 32 widget in both directions, which shows that painters are told the
    // size of the capture and not of the view.
    const QImage capture = view.renderToImage(QSize(30, 31), view.viewTransform(), true);
    EXPECT_EQ(capture.pixel(3, 3), qRgb(255, 0, 0));
    EXPECT_EQ(capture.pixel(21, 3), qRgb(0, 0, 0));
    EXPECT_TRUE(measurement->lastOffscreen);
    EXPECT_EQ(measurement->lastDpi, 96);
    EXPECT_EQ(measurement->lastSize, QSize(30, 31));
    EXPECT_EQ(scoutLine->lastSize, QSize());
}

TEST(ImageViewPixels, OverlayBitsPaintWhiteOverTheirLayer)
{
    ImageView view;
    view.resize(8, 8);
    setGreyLayer(view, blockImage(1, 1, 8), WindowLevel(1000, 10));
    QBitmap bits(8, 8);
    // A new QBitmap has undefined contents, so it is cleared before the single point is set.
    bits.clear();
    {
        // The inner block ends the painter before the bitmap is handed to the view; a pixmap must
        // not be in use by an active painter then.
        QPainter painter(&bits);
        painter.setPen(Qt::color1);
        painter.drawPoint(2, 3);
    }
    view.setLayerOverlay(0, bits, QTransform());
    // At 8 by 8 on both sides bitmap and screen pixels coincide: the set bit shows at (2, 3), and
    // (5, 5) stays as the black layer.
    const QImage screen = shown(view);
    EXPECT_EQ(screen.pixel(2, 3), qRgb(255, 255, 255));
    EXPECT_EQ(screen.pixel(5, 5), qRgb(0, 0, 0));
}

TEST(ImageViewPixels, RepaintsRenderOnlyAfterAChange)
{
    CountingImageView view;
    view.resize(40, 40);
    setGreyLayer(view, blockImage(2, 2, 10));
    // The first grab renders; the second finds nothing changed and reuses the result.
    view.grab();
    view.grab();
    EXPECT_EQ(view.renders, 1);

    view.setRotation(45);   // stored only
    view.setZoom(2.0, QPoint(3, 3));
    view.grab();
    EXPECT_EQ(view.renders, 1);

    struct Step { const char *what; std::function<void()> change; };
    const Step steps[] = {
        { "invalidate", [&] { view.invalidate(); } },
        { "pan", [&] { view.panBy(QPointF(2, 0)); } },
        { "layer", [&] { setGreyLayer(view, blockImage(2, 2, 10)); } },
        { "overlay", [&] { view.setLayerOverlay(0, QPixmap(), QTransform()); } },
    };
    int expected = 1;
    // Two grabs after each change must add exactly one pass: none would leave an old picture, two
    // would mean the change was not marked as done. Setting an empty overlay counts as a change
    // too.
    for (const Step &step : steps) {
        step.change();
        view.grab();
        view.grab();
        EXPECT_EQ(view.renders, ++expected) << step.what;
    }
}

// The view is handed a fresh copy of its frame on every update (each step of
// a window drag): the layer's revision, which makes the tools read their
// values again, changes only with the values or their rescale.
TEST(ImageViewPixels, LayerRevisionChangesWithTheValuesOnly)
{
    ImageView view;
    const RasterImage first = blockImage(2, 2, 10);
    setGreyLayer(view, first);
    const quint64 start = view.layerRevision(0);
    EXPECT_NE(start, 0u);
    RasterImage brighter = blockImage(2, 2, 10);
    // Changes the very last pixel, from 191 to 255, so a comparison that stops early would miss
    // it.
    brighter.setValue(19, 19, 0, 255.0f);
    const struct
    {
        const char *what;
        RasterImage image;
        bool changed;
    } cases[] = {
        {"the same image", first, false},
        {"a copy of it", blockImage(2, 2, 10), false},
        {"one value other", brighter, true},
        {"another rescale", RasterImage::copiedFrom(first.size(), first.format(), 1.0f, 500.0f, first.constBits(),
                                                     first.byteCount()), true},
        {"another size", blockImage(2, 2, 11), true},
        {"no image", RasterImage(), true},
        {"no image again", RasterImage(), false},
    };
    quint64 revision = start;
    // Each case is compared with the layer the one before it left, so the order matters: the
    // second empty image counts as unchanged only because the first came just before.
    for (const auto &c : cases) {
        setGreyLayer(view, c.image);
        EXPECT_EQ(view.layerRevision(0) != revision, c.changed) << c.what;
        revision = view.layerRevision(0);
    }
}

// A view keeps its drawing between paints: after each change its screen is
// what an off-screen rendering of its current state, drawn afresh, shows;
// also when its buffers come from the reserve, where a buffer may come back
// holding an earlier drawing.
TEST(ImageViewPixels, KeptDrawingsShowEveryChange)
{
    RasterImage image = blockImage(4, 3, 6);
    struct Step { const char *what; std::function<void(ImageView &)> change; };
    // The steps run in this order on one view and build on each other: the zoom and pan are still
    // in force when the size and the pixels change.
    const std::vector<Step> steps = {
        { "layer", [&](ImageView &v) { setGreyLayer(v, image); } },
        { "window", [&](ImageView &v) { setGreyLayer(v, image, WindowLevel(60, 90)); } },
        { "table", [&](ImageView &v) {
              v.setLayer(0, image, QString(), WindowLevel(60, 90), createGreyLevelConfig(true), QTransform());
          } },
        { "zoom", [&](ImageView &v) {
              // setZoom() stores the zoom without a new rendering, so invalidate() has to follow
              // for the step to show.
              v.setZoom(2.0, QPoint(5, 5));
              v.invalidate();
          } },
        { "pan", [&](ImageView &v) { v.panBy(QPointF(3, -2)); } },
        { "size", [&](ImageView &v) { v.resize(31, 27); } },
        { "pixels", [&](ImageView &v) {
              RasterImage changed = blockImage(4, 3, 6);
              changed.setValue(7, 7, 0, 250.0f);
              setGreyLayer(v, changed, WindowLevel(60, 90));
          } },
    };
    // Without a reserve, with its buffers ready, and painting while the
    // workers still make them.
    enum Reserve { None, Ready, Racing };
    const char *const names[] = {"", " (reserved buffers)", " (buffers being made)"};
    for (const Reserve reserve : {None, Ready, Racing}) {
        // Each round starts with an empty reserve, so buffers left from the round before can't
        // hide a difference.
        RasterBufferReserve::clear();
        if (reserve != None)
            RasterBufferReserve::prepareForView(QSize(40, 40));
        if (reserve == Ready) {
            // Waits for buffers of 6400 and 3200 bytes, four and two bytes for each of the 1600
            // pixels. The racing round skips the wait on purpose.
            ASSERT_TRUE(waitForReservedBuffer(40 * 40 * 4));
            ASSERT_TRUE(waitForReservedBuffer(40 * 40 * 2));
        }
        ImageView kept;
        kept.resize(40, 40);
        for (size_t i = 0; i < steps.size(); ++i) {
            steps[i].change(kept);
            const QImage screen = shown(kept);
            // Draws the same state off-screen, without painters, as the reference. A part of the
            // kept drawing that missed a change shows up as a difference, named by step and round.
            const QImage fresh = kept.renderToImage(kept.size(), kept.viewTransform(), false);
            EXPECT_EQ(screen, fresh.convertToFormat(QImage::Format_RGB32)) << steps[i].what << names[reserve];
        }
    }
    // Empties the reserve and lets the pool's workers finish, so that none is still busy when the
    // next test starts.
    RasterBufferReserve::clear();
    QThreadPool::globalInstance()->waitForDone();
}

TEST(ImageViewPixels, RealCtFrameMatchesDcmj2pnm)
{
    // The cache, its types and the codecs have to be in place before the object is read.
    ASSERT_NE(PixelDataCache::create(), nullptr);
    ASSERT_TRUE(DicomObject::registerCacheTypes());
    DicomUtils::registerCodecs();
    {
        const QString path = pydicomTestFile(QStringLiteral("CT_small.dcm"));
        // The inner block makes the object, the frame and the view go away before the codecs and
        // the cache are taken down below.
        DicomObject object(QStringLiteral("1.2.826.0.1.3680043.10.999.23"), 1);
        object.setFilePath(path);
        const RasterImage frame = DicomRasterImage::fromObject(&object, 0);
        ASSERT_TRUE(frame.isValid());
        ASSERT_EQ(frame.size(), QSize(128, 128));

        ImageView view;
        view.resize(128, 128);
        // Centre 40 and width 400 are the same window dcmj2pnm is given below; otherwise the grey
        // values could not be compared.
        view.setLayer(0, frame, QStringLiteral("HU"), WindowLevel(40, 400), createGreyLevelConfig(false),
                      QTransform());
        const QImage screen = shown(view);
        EXPECT_EQ(view.effectiveZoom(), 1.0);

        const QString out = QDir::current().filePath(QStringLiteral("ct.pgm"));
        QProcess tool;
        tool.start(QStringLiteral("dcmj2pnm"), { QStringLiteral("+Ww"), QStringLiteral("40"), QStringLiteral("400"),
                                                path, out });
        // waitForFinished() comes first, since the exit code means nothing until the process has
        // ended. A missing program fails here as well.
        ASSERT_TRUE(tool.waitForFinished(60000) && tool.exitCode() == 0) << "dcmj2pnm failed";
        const QImage pgm(out);
        ASSERT_EQ(pgm.size(), QSize(128, 128));

        // The bicubic filter softens edges at 1:1; flat neighbourhoods must agree.
        int compared = 0;
        // Leaves out the outermost pixels, so that the 3 by 3 neighbourhood stays inside the 128
        // by 128 image.
        for (int y = 1; y < 127; ++y) {
            for (int x = 1; x < 127; ++x) {
                int low = 255, high = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int g = qGray(pgm.pixel(x + dx, y + dy));
                        low = std::min(low, g);
                        high = std::max(high, g);
                    }
                // Greys from 100 to 102 around a pixel still count as flat; 100 to 103 do not, and
                // the pixel is skipped.
                if (high - low > 2)
                    continue;
                ++compared;
                const QRgb p = screen.pixel(x, y);
                // One grey level of difference is allowed for rounding, but red, green and blue
                // must be equal, as the layer is grey.
                ASSERT_LE(std::abs(qRed(p) - qGray(pgm.pixel(x, y))), 1) << x << "," << y;
                ASSERT_EQ(qRed(p), qGreen(p));
                ASSERT_EQ(qRed(p), qBlue(p));
            }
        }
        // Of the 126 * 126 = 15876 inner pixels more than 2000 must have been flat, or the loop
        // could pass having compared next to nothing.
        EXPECT_GT(compared, 2000);
    }
    // Takes things down in the reverse order of the setup: codecs first, then the cache.
    DicomUtils::cleanupCodecs();
    PixelDataCache::destroy();
}
