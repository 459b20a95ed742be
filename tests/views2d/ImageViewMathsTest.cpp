// The image view's geometry: fit, zoom about an anchor, pan, resize, the
// shown corner texts and the layer and interface answers.
#include "ImageSeriesView.h"
#include "ImageView.h"
#include "Matrix4d.h"
#include "OverlayPainter.h"
#include "RenderConfig.h"
#include "TestLog.h"
#include "ViewsTestSupport.h"

#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <cstring>

namespace {

// Feeds flat 8-bit images to image views and compares their pan, zoom, texts and layer answers
// with values worked out by hand. Many tests size a view, set layer 0 and grab the view, because
// the fitted zoom takes effect only with a render. A subclass opens the protected render to direct
// calls, and a stub series cell stands in where a view needs a cell without a series. The mouse
// test goes through the shared settings store, which a view reads when it is constructed.
RasterImage flatImage(const QSize &size, uchar value = 0)
{
    RasterImage image(size, RasterImage::Unsigned8);
    // QSize() has sides of -1, whose product as size_t wraps to 1, so without this check one byte
    // would be written to an image that has no pixels.
    if (image.isValid())
        std::memset(image.bits(), value, size_t(size.width()) * size_t(size.height()));
    return image;
}

void setImage(ImageView &view, const QSize &size, int index = 0)
{
    // Centre 128 and width 256 span the whole 8-bit range. The index is passed on unchecked, so
    // that tests can also hand the view bad ones.
    view.setLayer(index, flatImage(size), QString(), WindowLevel(128, 256), RenderConfig(), QTransform());
}

// Counts the full renders, and reaches the protected render for tests.
class MathsCountingImageView : public ImageView
{
public:
    using ImageView::renderLayers;
    void renderLayers() override
    {
        ++renders;
        ImageView::renderLayers();
    }
    int renders = 0;
};

// A plain image series cell, enough to hold views in tests.
class TestImageSeriesView : public ImageSeriesView
{
public:
    // The series hooks do nothing and the last page is 0, as this cell is never given a series.
    void refreshSeries(const QString &) override {}
    void onSliderValueChanged(int) override {}
    void updateViewFromSeries() override {}
    int lastPageIndex() override { return 0; }
};

QString lastLine(const ImageView &view)
{
    const QStringList lines = view.shownTexts(ImageView::TopRight);
    // The view puts its zoom line after the caller's own top right texts. Without any text the
    // answer is an empty string, as last() must not be called on an empty list.
    return lines.isEmpty() ? QString() : lines.last();
}

} // namespace

TEST(ImageViewMaths, FitCentresTheImageAndSaysSo)
{
    ImageView view;
    view.resize(400, 400);
    setImage(view, QSize(512, 256));
    view.grab();
    // The smaller ratio wins: 400 / 512 = 0.78125 against 400 / 256 = 1.5625. The image is then
    // 400 x 200, which leaves (400 - 200) / 2 = 100 above it.
    EXPECT_DOUBLE_EQ(view.effectiveZoom(), 0.78125);
    EXPECT_EQ(view.pan(), QPointF(0, 100));
    // zoom() answers -1 as the mark of fit mode; the factor in use comes from effectiveZoom().
    EXPECT_EQ(view.zoom(), -1.0f);
    EXPECT_EQ(lastLine(view), QStringLiteral("Zoom: Fit"));
    EXPECT_EQ(view.visibleImageRect(), QRectF(0, 100, 400, 200));
}

TEST(ImageViewMaths, ZoomKeepsTheAnchoredPointAndTheCurrentZoomChangesNothing)
{
    ImageView view;
    view.resize(400, 400);
    setImage(view, QSize(512, 256));
    view.grab();
    view.setZoom(1.0, QPoint(0, 0));
    // Panning by the difference lands on (10, 10) wherever the zoom left the image.
    view.panBy(QPointF(10, 10) - view.pan());
    ASSERT_EQ(view.pan(), QPointF(10, 10));
    EXPECT_EQ(lastLine(view), QStringLiteral("Zoom: 1.000"));

    view.setZoom(2.0, QPoint(110, 60));
    // The point under the anchor stays put: 110 - (110 - 10) * 2 = -90 and 60 - (60 - 10) * 2 =
    // -40.
    EXPECT_EQ(view.pan(), QPointF(-90, -40));
    EXPECT_EQ(view.zoom(), 2.0f);
    EXPECT_EQ(lastLine(view), QStringLiteral("Zoom: 2.000"));

    // The current zoom again: not even the texts are rebuilt.
    view.setTopRightTexts({ QStringLiteral("new") });
    // Setting the corner texts does not rebuild the shown ones, so "new" still missing below
    // proves that this call returned early.
    view.setZoom(2.0, QPoint(300, 300));
    EXPECT_EQ(view.pan(), QPointF(-90, -40));
    EXPECT_EQ(view.shownTexts(ImageView::TopRight), QStringList{ QStringLiteral("Zoom: 2.000") });

    // Back to fit: the next render fits again.
    view.setZoom(-1.0, QPoint(5, 5));
    // The change of zoom rebuilds the texts, and only now does "new" appear.
    EXPECT_EQ(view.shownTexts(ImageView::TopRight), (QStringList{ QStringLiteral("new"), QStringLiteral("Zoom: Fit") }));
}

TEST(ImageViewMaths, ZoomAboutCentreAnchorsAtTheImageCentre)
{
    ImageView view;
    view.resize(400, 400);
    setImage(view, QSize(100, 100));
    view.grab();   // fit: zoom 4, pan (0, 0)
    view.zoomAboutCentre(2.0);
    // The image centre lies at (200, 200), and halving the zoom about it gives 200 - (200 - 0) * 2
    // / 4 = 100.
    EXPECT_EQ(view.pan(), QPointF(100, 100));
    EXPECT_EQ(view.zoom(), 2.0f);
}

TEST(ImageViewMaths, PanRules)
{
    ImageView view;
    view.resize(401, 401);
    setImage(view, QSize(512, 256));
    view.grab();
    // The fitted height is 256 * 401 / 512 = 200.5, yet the margin is that of 200 whole pixels:
    // (401 - 200) / 2 = 100.5, not 100.25.
    ASSERT_EQ(view.pan(), QPointF(0, 100.5));

    // (0, 0) keeps fit mode and marks nothing.
    view.panBy(QPointF(0, 0));
    EXPECT_EQ(view.zoom(), -1.0f);
    EXPECT_FALSE(view.isDirty());

    // Leaving fit by a pan keeps the image within a pixel and shows the zoom.
    view.panBy(QPointF(3, 0));
    // The pan replaces the fit mark -1 with the fitted factor itself, 401 / 512 = 0.7832, shown
    // with three decimals.
    EXPECT_EQ(view.zoom(), float(401.0 / 512.0));
    EXPECT_NEAR(view.pan().x(), 3.0, 1.0);
    EXPECT_NEAR(view.pan().y(), 100.5, 1.0);
    EXPECT_EQ(lastLine(view), QStringLiteral("Zoom: 0.783"));
    EXPECT_TRUE(view.isDirty());

    // The render clears the dirty mark left by the last pan, so that the check below speaks for
    // the tiny pan alone.
    view.grab();
    const QPointF before = view.pan();
    view.panBy(QPointF(1e-13, -1e-13));
    EXPECT_EQ(view.pan(), before);
    // QPointF compares with a tolerance, so the equal pan alone would not show that the move was
    // dropped; the view staying clean does.
    EXPECT_FALSE(view.isDirty());
}

TEST(ImageViewMaths, GrowingKeepsThePlaceRelativeToTheCentre)
{
    QWidget window;
    window.resize(800, 800);
    auto *view = new MathsCountingImageView;
    // The window now owns the view and deletes it, so the test must not.
    view->setParent(&window);
    view->setGeometry(0, 0, 400, 400);
    setImage(*view, QSize(512, 256));
    // Qt holds back the resize events of a hidden widget, so the window must be visible for each
    // resize below to reach the view at once.
    window.show();
    view->setZoom(1.0, QPoint(0, 0));
    const QPointF start = view->pan();

    struct Case { QSize size; QPointF pan; };
    // The sizes follow on from one another. From 400 x 400 to 500 x 450 the pan moves by half the
    // growth, (50, 25); one pixel more or less moves it by 1 / 2 or -1 / 2, both truncated to 0,
    // so no drift builds up.
    const Case cases[] = {
        { QSize(500, 450), start + QPointF(50, 25) },
        { QSize(501, 451), start + QPointF(50, 25) },   // halves truncate
        { QSize(500, 450), start + QPointF(50, 25) },
        { QSize(400, 400), start },
    };
    for (const Case &c : cases) {
        view->resize(c.size);
        EXPECT_EQ(view->pan(), c.pan) << c.size.width() << "x" << c.size.height();
        EXPECT_TRUE(view->isDirty());
    }
}

TEST(ImageViewMaths, SetLayerAppendsOnlyAtTheEnd)
{
    MathsCountingImageView view;
    view.resize(64, 64);
    view.renderLayers();
    // No layer was set, yet the view has one, with an image of no size.
    EXPECT_EQ(view.layerCount(), 1);
    EXPECT_EQ(view.layerSize(0), QSize());

    // Index 1 equals the layer count, so this appends.
    setImage(view, QSize(8, 4), 1);
    EXPECT_EQ(view.layerCount(), 2);
    EXPECT_EQ(view.layerSize(1), QSize(8, 4));

    view.grab();
    ASSERT_FALSE(view.isDirty());
    // Index 5 lies past the end at 2: the image is dropped, but the view is still marked dirty.
    setImage(view, QSize(3, 3), 5);
    EXPECT_EQ(view.layerCount(), 2);
    EXPECT_TRUE(view.isDirty());
    setImage(view, QSize(3, 3), -1);
    EXPECT_EQ(view.layerCount(), 2);

    // An overlay too may append a layer when its index equals the count.
    view.setLayerOverlay(2, QPixmap(), QTransform());
    EXPECT_EQ(view.layerCount(), 3);

    view.setLayerCount(1);
    EXPECT_EQ(view.layerCount(), 1);
}

TEST(ImageViewMaths, LayerAnswersForBadIndices)
{
    ImageView view;
    view.setLayer(0, flatImage(QSize(4, 4)), QStringLiteral("HU"), WindowLevel(), RenderConfig(), QTransform());
    EXPECT_EQ(view.layerUnit(0), QStringLiteral("HU"));
    // With one layer, 1 is the first index past the end.
    for (int bad : { -1, 1, 7 }) {
        EXPECT_EQ(view.layerSize(bad), QSize());
        EXPECT_EQ(view.layerUnit(bad), QString());
        const RasterImage image = view.layerImage(bad);
        EXPECT_FALSE(image.isValid());
        EXPECT_EQ(image.format(), 0);
        // The empty image still has slope 1, the neutral factor, rather than 0.
        EXPECT_EQ(image.rescaleSlope(), 1.0f);
        EXPECT_FALSE(view.layerImage(QSize(4, 4), QTransform(), bad).isValid());
    }
}

TEST(ImageViewMaths, MapToLayer)
{
    ImageView view;
    const QPointF p(12.5, -3);
    EXPECT_EQ(view.mapToLayer(0, p), p);
    // Layer 0 maps a point to itself; a layer that does not exist answers NaN in both coordinates,
    // which needs isnan because NaN equals nothing, not even itself.
    EXPECT_TRUE(std::isnan(view.mapToLayer(1, p).x()));
    EXPECT_TRUE(std::isnan(view.mapToLayer(1, p).y()));

    // In an image series cell that has no series there is still no layer 1.
    TestImageSeriesView cell;
    view.setSeriesView(&cell);
    EXPECT_EQ(view.mapToLayer(0, p), p);
    EXPECT_TRUE(std::isnan(view.mapToLayer(1, p).x()));
    EXPECT_EQ(view.currentLocation().mode, 0);
}

TEST(ImageViewMaths, InterfaceAnswers)
{
    ImageView view;
    view.resize(40, 40);
    setImage(view, QSize(20, 20));

    ImageFrameInfo info;
    info.size = QSize(20, 20);
    info.attributes.rowDirection = Vector3d(1, 0, 0);
    info.attributes.columnDirection = Vector3d(0, 1, 0);
    struct Case { double calibrated; float frameSpacing; double expected; };
    // A positive calibrated spacing wins, then a positive frame spacing, else the answer is -1.
    // The expected 0.7f is widened from float, as the comparison is exact and 0.7 as a double
    // differs.
    const Case spacings[] = { { 0.5, 0.7f, 0.5 }, { -1.0, 0.7f, double(0.7f) }, { 0.0, 0.0f, -1.0 }, { -1.0, -2.0f, -1.0 } };
    for (const Case &c : spacings) {
        info.attributes.pixelSpacing = c.frameSpacing;
        view.setFrame(0, DicomFrameRef(), info);
        view.setCalibratedSpacing(c.calibrated);
        EXPECT_EQ(view.pixelSpacing(), c.expected) << c.calibrated << " " << c.frameSpacing;
    }

    int frameSignals = 0;
    // Connected only after the loop above, whose setFrame calls would otherwise be counted.
    QObject::connect(&view, &ImageView::imageFrameChanged, [&] { ++frameSignals; });
    const DicomFrameRef reference(QStringLiteral("1.2.3"), 4);
    view.setFrame(4, reference, info);
    EXPECT_EQ(frameSignals, 1);
    EXPECT_EQ(view.frameNumber(), 4);
    EXPECT_EQ(view.currentLocation().kind, 0);
    EXPECT_EQ(view.currentLocation().frame, reference);

    Matrix4d matrix;
    EXPECT_TRUE(view.modelMatrix(matrix));
    ImageFrameInfo noGeometry;
    // A size without row and column directions is not enough for a matrix.
    noGeometry.size = QSize(20, 20);
    view.setFrame(0, reference, noGeometry);
    EXPECT_FALSE(view.modelMatrix(matrix));
    view.setFrame(0, reference, ImageFrameInfo());
    EXPECT_FALSE(view.modelMatrix(matrix));
    EXPECT_FALSE(view.isVolumeView());
}

TEST(ImageViewMaths, ModelMatrixComposesViewOrientationAndTheQuarterTurn)
{
    // A sagittal frame shown 1:1 at the origin: the view adds nothing, so the
    // matrix takes each image axis to its patient direction through the turn.
    ImageView view;
    view.resize(20, 20);
    setImage(view, QSize(20, 20));
    view.setZoom(1.0, QPoint());
    // Takes out any pan left by the zoom, so that the view transform is the identity.
    view.panBy(-view.pan());
    ImageFrameInfo info;
    info.size = QSize(20, 20);
    info.attributes.rowDirection = Vector3d(0, 1, 0);
    info.attributes.columnDirection = Vector3d(0, 0, -1);
    view.setFrame(0, DicomFrameRef(), info);
    Matrix4d m;
    ASSERT_TRUE(view.modelMatrix(m));
    const double origin[3] = { 0, 0, 0 };
    const double xAxis[3] = { 1, 0, 0 };
    const Matrix4d turn = Matrix4d::rotationAboutAxis(origin, xAxis, M_PI / 2);
    // The third row is (0, 1, 0) x (0, 0, -1) = (-1, 0, 0), the normal of the image plane.
    const double rows[9] = { 0, 1, 0, 0, 0, -1, -1, 0, 0 };   // row, column, row x column
    // Matrix products do not commute: the turn belongs on the right of the orientation, and the
    // view transform further down on its left.
    const Matrix4d expected = Matrix4d(rows) * turn;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m.data()[i], expected.data()[i], 1e-12) << i;

    // Zoom and pan enter through the view transform.
    view.setZoom(2.0, QPoint());
    // The zoom was anchored at (0, 0) with no pan, so (5, 7) is the whole translation.
    view.panBy(QPointF(5, 7));
    view.grab();   // the zoom takes effect with the next render
    ASSERT_TRUE(view.modelMatrix(m));
    const Matrix4d zoomed = Matrix4d::fromTransform(QTransform(2, 0, 0, 2, 5, 7)) * expected;
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m.data()[i], zoomed.data()[i], 1e-12) << i;
}

TEST(ImageViewMaths, BadZoomsAndEmptyViewsNeitherCrashNorDivideByZero)
{
    // Made before the first render, so that it is there when the view logs its complaint.
    TestLog log;
    MathsCountingImageView view;
    view.resize(0, 0);
    setImage(view, QSize(512, 256));
    view.renderLayers();
    // A view without area fits at zoom 0, so a ratio of new to old zoom would divide by zero in
    // the next call.
    EXPECT_EQ(view.effectiveZoom(), 0.0);
    view.setZoom(2.0, QPoint(10, 10));   // from a fitted zoom of 0
    EXPECT_TRUE(std::isfinite(view.pan().x()) && std::isfinite(view.pan().y()));

    view.resize(64, 64);
    // Only -1 means fit; -2 is kept as the effective zoom, logged once by the grab, and draws
    // nothing.
    view.setZoom(-2.0, QPoint(1, 1));
    const QImage shown = view.grab().toImage();
    EXPECT_EQ(view.effectiveZoom(), -2.0);
    EXPECT_EQ(log.linesContaining(QStringLiteral("Wrong image zoom (zoom = -2)")).size(), 1);
    // A nonsense zoom shows nothing rather than a mirrored image.
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            ASSERT_EQ(shown.pixel(x, y), qRgb(0, 0, 0)) << x << "," << y;

    // An empty layer 0 fits nothing and paints black.
    ImageView empty;
    empty.resize(32, 32);
    const QImage blank = empty.grab().toImage();
    EXPECT_EQ(blank.pixel(16, 16), qRgb(0, 0, 0));
    EXPECT_TRUE(std::isfinite(empty.effectiveZoom()));
    // With no image in layer 0 there is nothing to render, and the answer is a null image.
    EXPECT_TRUE(empty.renderToImage(QSize(8, 8), QTransform(), false).isNull());
    empty.zoomAboutCentre(2.0);
    EXPECT_TRUE(std::isfinite(empty.pan().x()));
}

TEST(ImageViewMaths, CornerTextsDropBlankLinesAndShowOnlyWithLabels)
{
    ImageView view;
    view.resize(160, 120);
    view.setTopLeftTexts({ QStringLiteral("A"), QString(), QStringLiteral(" "), QStringLiteral("B") });
    setImage(view, QSize());   // rebuilds the shown texts over an empty layer
    // The blank entries are still in the list; they are left out only when the text is painted, as
    // "A\nB" below shows.
    EXPECT_EQ(view.shownTexts(ImageView::TopLeft).size(), 4);

    // Both images are brought to one format, so that the comparison is about pixels only.
    const QImage hidden = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage black(view.size(), QImage::Format_RGB32);
    black.fill(Qt::black);
    EXPECT_EQ(hidden, black);

    view.setLabelsVisible(true);
    const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QPixmap expected(view.size());
    expected.fill(Qt::black);
    {
        QPainter painter(&expected);
        painter.setFont(view.font());
        // The texts keep 5 pixels from each edge: 160 - 10 = 150 and 120 - 10 = 110.
        const QRect area(5, 5, 150, 110);
        drawOutlinedTextInRect(&painter, area, Qt::AlignLeft | Qt::AlignTop, QStringLiteral("A\nB"), Qt::white,
                               Qt::black);
        drawOutlinedTextInRect(&painter, area, Qt::AlignRight | Qt::AlignTop, QStringLiteral("Zoom: Fit"),
                               Qt::white, Qt::black);
    }
    EXPECT_EQ(shown, expected.toImage().convertToFormat(QImage::Format_RGB32));
}

TEST(ImageViewMaths, MouseOperationsAreReadOnceAtConstruction)
{
    SettingsStore *settings = SettingsStore::instance();
    settings->setValue(QStringLiteral("Form/BaseImageForm/Mouse_left_btn_move"), 1);
    settings->setValue(QStringLiteral("Form/BaseImageForm/Mouse_middle_btn_move"), 0);
    // Text that is no number reads as operation 0.
    settings->setValue(QStringLiteral("Form/BaseImageForm/Mouse_right_btn_move"), QStringLiteral("abc"));
    ImageView view;
    EXPECT_EQ(view.mouseOperation(Qt::LeftButton), 1);
    EXPECT_EQ(view.mouseOperation(Qt::MiddleButton), 0);
    EXPECT_EQ(view.mouseOperation(Qt::RightButton), 0);
    EXPECT_EQ(view.mouseOperation(Qt::LeftButton | Qt::RightButton), 0);   // no operation for combinations

    // The stored values are swapped after the first view was made: it keeps its 1 and 0, while the
    // later view takes up 0 and 1.
    settings->setValue(QStringLiteral("Form/BaseImageForm/Mouse_left_btn_move"), 0);
    settings->setValue(QStringLiteral("Form/BaseImageForm/Mouse_right_btn_move"), 1);
    EXPECT_EQ(view.mouseOperation(Qt::LeftButton), 1);
    EXPECT_EQ(view.mouseOperation(Qt::RightButton), 0);
    ImageView later;
    EXPECT_EQ(later.mouseOperation(Qt::LeftButton), 0);
    EXPECT_EQ(later.mouseOperation(Qt::RightButton), 1);
}
