/*
 * Checks the ground the overlay tools stand on: matching of locations, outlined drawing, the point
 * model and the dialog that edits render parameters. The drawing tests paint either into a
 * recording device, to read back pens and geometry, or into an image, to read back pixels. The
 * dialog tests build dialogs without showing them and replace the modal run through DialogRunner,
 * so nothing waits for a user. Those tests share two process-wide settings, the default locale and
 * the dialog runner, which a guard object resets around each of them. A locale must be set before
 * the dialog that is to use it is built.
 */
#include "ClickableLabel.h"
#include "DialogRunner.h"
#include "OverlayLocation.h"
#include "OverlayPainter.h"
#include "Points2DModel.h"
#include "RecordingPaintDevice.h"
#include "RenderParamsDialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// NaN compares unequal to everything, itself included, and makes every ordered comparison false.
// The cases built on it pin down which way such comparisons fall: to "no match" and to "draw
// nothing".
const float kFloatNaN = std::numeric_limits<float>::quiet_NaN();

// One row of the matching table. Two results are expected because equality is the stricter test: a
// row may be the same place and still unequal, for instance when the display mode differs, but no
// row is equal without being the same place.
struct LocationCase
{
    const char *name;
    OverlayLocation view;
    OverlayLocation object;
    bool samePlace;
    bool equal;
};

} // namespace

TEST(OverlayLocationTest, MatchingTable)
{
    const DicomFrameRef frame(QStringLiteral("1.2.3"), 2);
    const QVector3D z(0, 0, 1);
    // The plane distances 10.0, 10.5 and 10.75 and the tolerance 0.5 are exact in binary floating
    // point, so the boundary row really sits on the boundary: 10.5 - 10.0 is exactly 0.5 and must
    // still match. That row also gives the object a tolerance of 0.0 and expects equality, so the
    // tolerance itself is no part of what is compared.
    const LocationCase cases[] = {
        { "same frame, same mode", OverlayLocation::forFrame(frame, 0), OverlayLocation::forFrame(frame, 0),
          true, true },
        { "same frame, other mode", OverlayLocation::forFrame(frame, 0), OverlayLocation::forFrame(frame, 1),
          true, false },
        { "other frame", OverlayLocation::forFrame(frame, 0),
          OverlayLocation::forFrame(DicomFrameRef(QStringLiteral("1.2.3"), 3), 0), false, false },
        { "other object", OverlayLocation::forFrame(frame, 0),
          OverlayLocation::forFrame(DicomFrameRef(QStringLiteral("1.2.4"), 2), 0), false, false },
        { "opposite normals", OverlayLocation::forPlane(z, 10.0f, 0.5f, 0, 0.0f),
          OverlayLocation::forPlane(-z, 10.0f, 0.5f, 0, 0.0f), false, false },
        { "distance at the tolerance", OverlayLocation::forPlane(z, 10.0f, 0.5f, 0, 0.0f),
          OverlayLocation::forPlane(z, 10.5f, 0.0f, 0, 0.0f), true, true },
        { "distance beyond the tolerance", OverlayLocation::forPlane(z, 10.0f, 0.5f, 0, 0.0f),
          OverlayLocation::forPlane(z, 10.75f, 0.5f, 0, 0.0f), false, false },
        // The view's tolerance holds, not the object's.
        { "object's tolerance ignored", OverlayLocation::forPlane(z, 10.0f, 0.0f, 0, 0.0f),
          OverlayLocation::forPlane(z, 10.5f, 5.0f, 0, 0.0f), false, false },
        { "other slab", OverlayLocation::forPlane(z, 10.0f, 0.5f, 1, 5.0f),
          OverlayLocation::forPlane(z, 10.0f, 0.5f, 1, 6.0f), true, false },
        { "NaN mode parameter", OverlayLocation::forPlane(z, 10.0f, 0.5f, 1, kFloatNaN),
          OverlayLocation::forPlane(z, 10.0f, 0.5f, 1, kFloatNaN), true, false },
        { "NaN distance", OverlayLocation::forPlane(z, kFloatNaN, 0.5f, 0, 0.0f),
          OverlayLocation::forPlane(z, kFloatNaN, 0.5f, 0, 0.0f), false, false },
        { "frame against plane", OverlayLocation::forFrame(DicomFrameRef(), 0),
          OverlayLocation::forPlane(QVector3D(), 0.0f, 0.0f, 0, 0.0f), false, false },
        { "plane against frame", OverlayLocation::forPlane(QVector3D(), 0.0f, 1.0f, 0, 0.0f),
          OverlayLocation::forFrame(DicomFrameRef(), 0), false, false },
    };
    for (const LocationCase &c : cases) {
        // The view stands on the left in both checks. The order matters, since the tolerance is
        // taken from the left side: with 0.0 on the left and 5.0 on the right, a distance of 0.5
        // is no match.
        EXPECT_EQ(c.view.isSamePlace(c.object), c.samePlace) << c.name;
        EXPECT_EQ(c.view == c.object, c.equal) << c.name;
    }
}

// A line is two figures, the outline first and the main line over it, so swapping the passes would
// hide the colour. Widths under 0.5, and NaN, must draw no figure at all rather than a hairline.
TEST(OverlayPainterTest, LinePensAndNothingBelowHalfAPixel)
{
    struct Case
    {
        float width;
        int figures;
        double outlineWidth;
        double mainWidth;
    };
    // The outline pen is half a pixel wider than asked and the main pen half a pixel narrower: 3.0
    // gives 3.5 and 2.5. At the limit of 0.5 this gives 1.0 and 0.0, and the zero-width figure
    // must still be recorded.
    const Case cases[] = { { 0.4f, 0, 0, 0 }, { 0.0f, 0, 0, 0 }, { kFloatNaN, 0, 0, 0 },
                           { 0.5f, 2, 1.0, 0.0 }, { 3.0f, 2, 3.5, 2.5 } };
    for (const Case &c : cases) {
        RecordingPaintDevice device;
        {
            // The block ends the painter before the device is read, so the figures are complete by
            // then.
            QPainter painter(&device);
            drawOutlinedLine(&painter, QPointF(1, 1), QPointF(50, 20), c.width, Qt::red, Qt::black);
        }
        // An assertion that stops the test, because the lines below index the first two figures.
        ASSERT_EQ(device.figures().size(), c.figures) << c.width;
        if (c.figures == 0)
            continue;
        const RecordedFigure &outline = device.figures().at(0);
        const RecordedFigure &main = device.figures().at(1);
        EXPECT_EQ(outline.pen.color(), QColor(Qt::black));
        EXPECT_DOUBLE_EQ(outline.pen.widthF(), c.outlineWidth);
        // Asked of the outline alone: Qt reports a zero-width pen as cosmetic, and the main pen is
        // zero wide in the 0.5 row.
        EXPECT_FALSE(outline.pen.isCosmetic());
        EXPECT_EQ(main.pen.color(), QColor(Qt::red));
        EXPECT_DOUBLE_EQ(main.pen.widthF(), c.mainWidth);
    }

    // Pixels too: nothing at 0.4, something at 0.5.
    for (float width : { 0.4f, 0.5f }) {
        QImage image(40, 40, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            drawOutlinedLine(&painter, QPointF(5, 20), QPointF(35, 20), width, Qt::red, Qt::black);
        }
        // The sample lies midway along the horizontal line from x = 5 to x = 35 at y = 20, so its
        // alpha tells whether anything was drawn.
        EXPECT_EQ(qAlpha(image.pixel(20, 20)) != 0, width >= 0.5f) << width;
    }
}

// Unlike the free line, these figures use cosmetic pens, whose width does not grow with the
// painter's transform. The widths follow the same rule of half a pixel either way.
TEST(OverlayPainterTest, CrossRectAndEllipseUseCosmeticPensAndExactFigures)
{
    RecordingPaintDevice device;
    {
        QPainter painter(&device);
        drawOutlinedCross(&painter, QPointF(10, 10), 4, 2, Qt::green, Qt::black);
    }
    ASSERT_EQ(device.figures().size(), 4);
    // The order is outline vertical, outline horizontal, main vertical, main horizontal. Width 2
    // gives pens of 2.5 and 1.5, and size 4 is the reach on either side of the centre: from 10 - 4
    // = 6 to 10 + 4 = 14.
    for (int i = 0; i < 4; ++i) {
        const RecordedFigure &figure = device.figures().at(i);
        EXPECT_TRUE(figure.pen.isCosmetic());
        EXPECT_DOUBLE_EQ(figure.pen.widthF(), i < 2 ? 2.5 : 1.5);
        ASSERT_EQ(figure.lines.size(), 1);
        EXPECT_EQ(figure.lines.at(0), i % 2 == 0 ? QLineF(10, 6, 10, 14) : QLineF(6, 10, 14, 10));
    }

    RecordingPaintDevice rectDevice;
    {
        QPainter painter(&rectDevice);
        drawOutlinedRect(&painter, QPointF(2, 3), QPointF(12, 8), 1, Qt::green, Qt::black);
        drawOutlinedEllipse(&painter, QPointF(2, 3), QPointF(12, 8), 1, Qt::green, Qt::black);
    }
    // Eight figures for the rectangle, four edges in each of two passes, followed by two for the
    // ellipse.
    ASSERT_EQ(rectDevice.figures().size(), 10);
    // Left, top, bottom, right. The direction counts too, because QLineF compares start with start
    // and end with end: two edges start at the first corner and two at the opposite one.
    const QVector<QLineF> edges = { QLineF(2, 3, 2, 8), QLineF(2, 3, 12, 3), QLineF(12, 8, 2, 8),
                                    QLineF(12, 8, 12, 3) };
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(rectDevice.figures().at(i).pen.isCosmetic());
        // value(0) answers a default line when a figure holds none, so a wrong kind of figure
        // fails the comparison instead of reading out of range.
        EXPECT_EQ(rectDevice.figures().at(i).lines.value(0), edges.at(i % 4));
    }
    for (int i = 8; i < 10; ++i) {
        EXPECT_TRUE(rectDevice.figures().at(i).pen.isCosmetic());
        // The box is compared with a small tolerance, not exactly as the edges are.
        const QRectF box = rectDevice.figures().at(i).rect;
        EXPECT_NEAR(box.left(), 2, 0.01);
        EXPECT_NEAR(box.bottom(), 8, 0.01);
    }
}

TEST(OverlayPainterTest, PolygonFillFollowsAlpha)
{
    // The square spans 10 to 50 both ways, which makes (30, 30) its centre, (30, 10) a point on
    // the top edge and (30, 8) a point two pixels outside that edge.
    const QPolygonF square({ QPointF(10, 10), QPointF(50, 10), QPointF(50, 50), QPointF(10, 50) });
    for (int alpha : { 0, 255 }) {
        QImage image(60, 60, QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            drawOutlinedPolygon(&painter, square, 3, Qt::red, Qt::black, alpha);
        }
        EXPECT_EQ(QColor(image.pixel(30, 30)), alpha == 0 ? QColor(Qt::white) : QColor(Qt::red)) << alpha;
        // The edge shows the figure pen, darkened just outside by the outline.
        EXPECT_EQ(QColor(image.pixel(30, 10)), QColor(Qt::red)) << alpha;
        // Both channels are needed. On white, red paint alone would lower green but leave red at
        // 255, so a red value under 160 can only come from the black outline.
        const QColor fringe(image.pixel(30, 8));
        EXPECT_LT(fringe.red(), 160) << alpha;
        EXPECT_LT(fringe.green(), 100) << alpha;
    }
}

TEST(OverlayPainterTest, OutlinedTextHasAOnePixelRing)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(20);
    const QString text = QStringLiteral("HI");
    // QFontMetrics measures from the baseline origin, so shifting by the drawing position (10, 30)
    // gives the box in image coordinates. The image is made 20 pixels larger than that to the
    // right and below, leaving room for the ring.
    const QRect box = QFontMetrics(font).boundingRect(text).translated(10, 30);
    QImage image(box.right() + 20, box.bottom() + 20, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setFont(font);
        drawOutlinedText(&painter, QPoint(10, 30), text, Qt::white, Qt::black);
    }
    // Glyph edges may be smoothed by the font engine: bright pixels are glyph,
    // opaque dark ones ring.
    int glyphPixels = 0;
    int ringPixels = 0;
    // The outermost pixels are left out so that the four neighbours read below are inside the
    // image.
    for (int y = 1; y < image.height() - 1; ++y) {
        for (int x = 1; x < image.width() - 1; ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) == 255 && qGray(pixel) < 60)
                ++ringPixels;
            if (qAlpha(pixel) == 0 || qGray(pixel) < 200)
                continue;
            ++glyphPixels;
            // No glyph pixel touches the background.
            for (const QPoint &step : { QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1) }) {
                const QRgb next = image.pixel(x + step.x(), y + step.y());
                // A transparent neighbour of a bright pixel would be a gap in the ring. The
                // assertion ends the test at the first one instead of reporting thousands.
                ASSERT_GT(qAlpha(next), 0) << x << "," << y;
            }
        }
    }
    // Without these lower bounds a blank image would pass, since the loop above would have found
    // nothing to check.
    EXPECT_GT(glyphPixels, 20);
    EXPECT_GT(ringPixels, 20);
}

namespace {

// The outlined text as five aliased passes: the outline colour shifted by one
// pixel four ways, then the main colour.
void fivePassOutlinedText(QPainter *painter, const QRect &rect, int flags, const QString &text, QColor main,
                          QColor outline)
{
    painter->setRenderHint(QPainter::TextAntialiasing, false);
    painter->setPen(outline);
    // The shifted copies overlap the glyph's own interior, so they must come before the main pass,
    // which covers them there and leaves one pixel of outline around it.
    for (const QPoint &shift : { QPoint(0, 1), QPoint(0, -1), QPoint(1, 0), QPoint(-1, 0) })
        painter->drawText(rect.translated(shift), flags, text);
    painter->setPen(main);
    painter->drawText(rect, flags, text);
}

} // namespace

// Texts over images are drawn from one layout: the pixels must be those of
// the five passes, up to rounding, wherever the text sits, however it is
// aligned, wrapped or clipped, under a shifted or clipped painter and in
// colours of every kind.
TEST(OverlayPainterTest, OutlinedTextInRectEqualsFivePasses)
{
    QFont plain(QStringLiteral("DejaVu Sans"));
    plain.setPixelSize(13);
    QFont italic(QStringLiteral("DejaVu Serif"));
    italic.setPixelSize(17);
    italic.setItalic(true);
    const QString lines = QStringLiteral("Patient ffj\nIm: 12/40\nW 400 L 40\n\u00c5gjy");
    // A row's empty braces stand for an identity transform and a null clip; the null clip is what
    // tells the loop to set no clipping.
    struct Case
    {
        const char *what;
        QFont font;
        QRect rect;
        int flags;
        QString text;
        QColor main, outline;
        QTransform transform;
        QRect clip;
    };
    const Case cases[] = {
        { "top left", plain, QRect(5, 5, 230, 150), Qt::AlignLeft | Qt::AlignTop, lines, Qt::white, Qt::black, {}, {} },
        { "bottom right", plain, QRect(5, 5, 230, 150), Qt::AlignRight | Qt::AlignBottom, lines, Qt::white, Qt::black, {}, {} },
        { "centred, wrapped", italic, QRect(20, 10, 120, 140), Qt::AlignCenter | Qt::TextWordWrap,
          QStringLiteral("The image cannot be loaded"), Qt::yellow, Qt::darkBlue, {}, {} },
        { "clipped by its rect", italic, QRect(30, 40, 60, 25), Qt::AlignLeft | Qt::AlignTop, lines, Qt::white, Qt::black, {}, {} },
        { "at the image's edge", plain, QRect(-4, -3, 60, 40), Qt::AlignLeft | Qt::AlignTop, lines, Qt::white, Qt::black, {}, {} },
        { "shifted painter", plain, QRect(5, 5, 200, 120), Qt::AlignHCenter, lines, Qt::white, Qt::black,
          QTransform::fromTranslate(7, -3), {} },
        { "clipped painter", plain, QRect(5, 5, 230, 150), Qt::AlignLeft | Qt::AlignTop, lines, Qt::white, Qt::black,
          {}, QRect(12, 9, 40, 23) },
        { "empty", plain, QRect(5, 5, 230, 150), Qt::AlignLeft, QString(), Qt::white, Qt::black, {}, {} },
        { "translucent", plain, QRect(5, 5, 230, 150), Qt::AlignLeft, lines, QColor(255, 0, 0, 128), Qt::black, {}, {} },
        { "scaled painter", plain, QRect(5, 5, 100, 70), Qt::AlignLeft, lines, Qt::white, Qt::black,
          QTransform::fromScale(1.5, 1.5), {} },
        { "fractional shift", plain, QRect(5, 5, 100, 70), Qt::AlignLeft, lines, Qt::white, Qt::black,
          QTransform::fromTranslate(0.5, 0.25), {} },
    };
    for (const Case &c : cases) {
        QImage expected(240, 160, QImage::Format_RGB32);
        expected.fill(QColor(90, 120, 60));
        // Both images start from the same filled background, so a difference can come only from
        // the text drawn on them.
        QImage drawn = expected.copy();
        for (QImage *image : { &expected, &drawn }) {
            QPainter painter(image);
            painter.setFont(c.font);
            // Set before the clip because QPainter takes a clip rectangle in the coordinates valid
            // at that moment.
            painter.setTransform(c.transform);
            if (!c.clip.isNull())
                painter.setClipRect(c.clip);
            if (image == &expected)
                fivePassOutlinedText(&painter, c.rect, c.flags, c.text, c.main, c.outline);
            else
                drawOutlinedTextInRect(&painter, c.rect, c.flags, c.text, c.main, c.outline);
            // The painter's state after the call is part of the contract as well: the pen is left
            // in the main colour and text smoothing is left off, just as the five passes leave
            // them, even for the empty text.
            EXPECT_EQ(painter.pen().color(), c.main) << c.what;
            EXPECT_FALSE(painter.testRenderHint(QPainter::TextAntialiasing)) << c.what;
        }
        // Smoothed glyph edges may round apart by a unit.
        int worst = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb a = drawn.pixel(x, y), b = expected.pixel(x, y);
                // Keeps the largest difference of a single channel over the whole image, so one
                // bad pixel is enough to fail. Alpha is left out because the format is opaque.
                worst = std::max({ worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                   std::abs(qBlue(a) - qBlue(b)) });
            }
        }
        EXPECT_LE(worst, 1) << c.what;
    }
}

namespace {

// An attachment that keeps a count of the living instances, which makes a missed or a double
// delete visible as a wrong number. The counter belongs to the test and must outlive the records.
struct CountedRecord : OverlayAttachment
{
    explicit CountedRecord(int *alive) : m_alive(alive) { ++*m_alive; }
    ~CountedRecord() override { --*m_alive; }
    int *m_alive;
};

} // namespace

TEST(Points2DModelTest, PointsStateAndCurrentPoint)
{
    // The braces matter: with OverlayRenderParams() in their place the line would declare a
    // function instead of an object.
    Points2DModel object(OverlayRenderParams{});
    EXPECT_EQ(object.renderParams().color, QColor(Qt::white));
    EXPECT_EQ(object.renderParams().lineWidth, 2.0f);
    EXPECT_EQ(object.renderParams().textSize, 10);
    EXPECT_FALSE(object.renderParams().footnoteLine);
    // NaN marks a label position that has not been set; 0 could not, being a valid coordinate.
    EXPECT_TRUE(std::isnan(object.labelAlong()));
    EXPECT_TRUE(std::isnan(object.labelAcross()));
    EXPECT_FALSE(object.labelSize().isValid());
    EXPECT_EQ(object.currentPoint(), -1);

    object.appendPoint(QPointF(1, 1));
    object.prependPoint(QPointF(0, 0));
    // Index 2 equals the count here and is accepted as an append. The next insert at 2 then pushes
    // (3, 3) back, while index 7 for an insert, and 4 and -1 for a set, are out of range and
    // change nothing.
    object.insertPoint(2, QPointF(3, 3));
    object.insertPoint(2, QPointF(2, 2));
    object.insertPoint(7, QPointF(9, 9));
    object.setPoint(4, QPointF(9, 9));
    object.setPoint(-1, QPointF(9, 9));
    EXPECT_EQ(object.points(), QVector<QPointF>({ QPointF(0, 0), QPointF(1, 1), QPointF(2, 2), QPointF(3, 3) }));

    // The shift is the second position minus the first, here (10, 0). Points 1 and 3 take it, and
    // the indices 4 and -1, which name no point, are skipped without stopping the rest.
    object.translatePoints({ 1, 3, 4, -1 }, QPointF(0, 0), QPointF(10, 0));
    EXPECT_EQ(object.points(),
              QVector<QPointF>({ QPointF(0, 0), QPointF(11, 1), QPointF(2, 2), QPointF(13, 3) }));
    object.translate(QPointF(1, 1), QPointF(1, 2));
    EXPECT_EQ(object.points().at(0), QPointF(0, 1));

    object.setCurrentPoint(3);
    EXPECT_EQ(object.currentPoint(), 3);
    // With four points the last valid index is 3. A bad index is not ignored as it is when setting
    // a point: it clears the current point to -1.
    for (int bad : { 4, 5, -2 }) {
        object.setCurrentPoint(bad);
        EXPECT_EQ(object.currentPoint(), -1) << bad;
    }

    // The state outlives the removal of points as long as one remains. Taking the last one puts it
    // back to 0, so an emptied object no longer counts as complete.
    object.setState(3);
    object.removePoint(9);
    EXPECT_EQ(object.pointCount(), 4);
    while (object.pointCount() > 1)
        object.removePoint(0);
    EXPECT_EQ(object.state(), 3);
    object.removePoint(0);
    EXPECT_EQ(object.pointCount(), 0);
    EXPECT_EQ(object.state(), 0);
}

TEST(Points2DModelTest, AttachmentsAreOwned)
{
    int alive = 0;
    {
        Points2DModel object(OverlayRenderParams{});
        EXPECT_EQ(object.attachment(0), nullptr);
        object.setAttachment(0, new CountedRecord(&alive));
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(object.attachment(1), nullptr);
        EXPECT_EQ(object.attachment(-1), nullptr);

        auto *replacement = new CountedRecord(&alive);
        // Replacing deletes the earlier record at once: two were made, yet the count stays at 1.
        object.setAttachment(0, replacement);
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(object.attachment(0), replacement);

        // A record of a later layer is found even when earlier ones are missing.
        auto *third = new CountedRecord(&alive);
        object.setAttachment(3, third);
        EXPECT_EQ(object.attachment(3), third);
        EXPECT_EQ(alive, 2);
    }
    // The record at 0 and the one at 3 both go with the model, across the gap between them.
    EXPECT_EQ(alive, 0);
}

namespace {

// Restores the default locale and the dialog runner whatever a test did.
struct DialogTestState
{
    // Drops a runner left by an earlier test. The tests here declare this object first, so it is
    // destroyed last, after their dialogs, and also when an assertion leaves the test early.
    DialogTestState() { DialogRunner::setRunner(nullptr); }
    ~DialogTestState()
    {
        QLocale::setDefault(QLocale::c());
        DialogRunner::setRunner(nullptr);
    }
};

// Searches children at any depth for the exact text and answers null when there is none.
QLabel *labelWithText(QWidget *parent, const QString &text)
{
    for (QLabel *label : parent->findChildren<QLabel *>()) {
        if (label->text() == text)
            return label;
    }
    return nullptr;
}

// Finds the button by its exact text, so a translated caption or one with a mnemonic would not be
// found and the answer would be null.
QPushButton *okButton(QWidget *dialog)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("OK"))
            return button;
    }
    return nullptr;
}

QLineEdit *editAfter(QWidget *dialog, const QString &label)
{
    // The line width edit comes first, the text size edit second.
    const QList<QLineEdit *> edits = dialog->findChildren<QLineEdit *>();
    // Any other label text yields the second edit. value() answers null if the dialog has fewer
    // edits.
    return label == QLatin1String("Line width") ? edits.value(0) : edits.value(1);
}

} // namespace

TEST(RenderParamsDialogTest, MaskShowsExactlyItsRows)
{
    DialogTestState state;
    QLocale::setDefault(QLocale::c());
    // The mask is a sum of bits: 1 for colour, 2 for line width, 4 for text size and 8 for the
    // check box. So 13 = 1 + 4 + 8 hides just the line width.
    const int masks[] = { 3, 5, 7, 13, 15 };
    for (int mask : masks) {
        RenderParamsDialog dialog(OverlayRenderParams{}, mask);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Render params"));
        auto *swatch = dialog.findChild<ClickableLabel *>();
        ASSERT_NE(swatch, nullptr);
        // The dialog is never shown, so isVisible() would be false throughout; isVisibleTo() tells
        // whether the row would appear once the dialog does.
        EXPECT_EQ(labelWithText(&dialog, QStringLiteral("Color"))->isVisibleTo(&dialog), bool(mask & 1)) << mask;
        EXPECT_EQ(swatch->isVisibleTo(&dialog), bool(mask & 1)) << mask;
        EXPECT_EQ(labelWithText(&dialog, QStringLiteral("Line width"))->isVisibleTo(&dialog), bool(mask & 2));
        EXPECT_EQ(editAfter(&dialog, QStringLiteral("Line width"))->isVisibleTo(&dialog), bool(mask & 2));
        EXPECT_EQ(labelWithText(&dialog, QStringLiteral("Text size"))->isVisibleTo(&dialog), bool(mask & 4));
        EXPECT_EQ(editAfter(&dialog, QStringLiteral("Text size"))->isVisibleTo(&dialog), bool(mask & 4));
        EXPECT_EQ(dialog.findChild<QCheckBox *>()->isVisibleTo(&dialog), bool(mask & 8)) << mask;
    }
}

TEST(RenderParamsDialogTest, ValidatorsGateOk)
{
    DialogTestState state;
    QLocale::setDefault(QLocale::c());
    struct Case
    {
        const char *field;
        const char *text;
        bool ok;
    };
    // Both lower limits are inclusive: 0.5 for the line width and 1 for the text size, which must
    // also be a whole number.
    const Case cases[] = {
        { "Line width", "0.5", true }, { "Line width", "0.4", false }, { "Line width", "0", false },
        { "Line width", "-1", false }, { "Line width", "abc", false }, { "Line width", "12", true },
        { "Text size", "1", true },    { "Text size", "0", false },    { "Text size", "1.5", false },
        { "Text size", "-3", false },  { "Text size", "24", true },
    };
    for (const Case &c : cases) {
        RenderParamsDialog dialog(OverlayRenderParams{}, 15);
        QLineEdit *edit = editAfter(&dialog, QLatin1String(c.field));
        edit->setText(QStringLiteral("x"));  // OK off, so each case starts from the same place
        edit->setText(QLatin1String(c.text));
        EXPECT_EQ(okButton(&dialog)->isEnabled(), c.ok) << c.field << " " << c.text;
    }
}

// The text size is read as the validator took it, in the locale's form.
TEST(RenderParamsDialogTest, TextSizeAsTheLocaleWritesIt)
{
    DialogTestState state;
    // Arabic-Indic digits, and the comma and the point as group separators: "1.000" is one
    // thousand in German, where a reader fixed to the C locale would see one.
    const struct { const char *locale; const char *text; int size; } cases[] = {
        { "ar_EG", "\u0661\u0664", 14 }, { "en_US", "1,000", 1000 }, { "de_DE", "1.000", 1000 },
    };
    for (const auto &c : cases) {
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        RenderParamsDialog dialog(OverlayRenderParams{}, 15);
        QLineEdit *edit = editAfter(&dialog, QStringLiteral("Text size"));
        edit->setText(QString::fromUtf8(c.text));
        EXPECT_TRUE(okButton(&dialog)->isEnabled()) << c.locale;
        EXPECT_EQ(dialog.renderParams().textSize, c.size) << c.locale;
    }
}

TEST(RenderParamsDialogTest, ReadsBackWhatWasShownAndTyped)
{
    DialogTestState state;
    OverlayRenderParams params;
    params.color = QColor(10, 20, 30);
    params.lineWidth = 2.5f;
    params.textSize = 14;
    params.footnoteLine = true;

    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    RenderParamsDialog german(params, 15);
    QLineEdit *width = editAfter(&german, QStringLiteral("Line width"));
    EXPECT_EQ(width->text(), QStringLiteral("2,5"));
    // Read while German is still the default locale; the switch to C comes after the last use of
    // this dialog.
    EXPECT_EQ(german.renderParams().lineWidth, 2.5f);
    width->setText(QStringLiteral("3,25"));
    EXPECT_TRUE(okButton(&german)->isEnabled());
    EXPECT_EQ(german.renderParams().lineWidth, 3.25f);

    QLocale::setDefault(QLocale::c());
    RenderParamsDialog dialog(params, 15);
    EXPECT_EQ(editAfter(&dialog, QStringLiteral("Line width"))->text(), QStringLiteral("2.5"));
    const OverlayRenderParams read = dialog.renderParams();
    EXPECT_EQ(read.color, params.color);
    EXPECT_EQ(read.textSize, 14);
    EXPECT_TRUE(read.footnoteLine);
    editAfter(&dialog, QStringLiteral("Text size"))->setText(QStringLiteral("abc"));
    // Unreadable text reads back as 0, not as the 14 shown before, so the caller has to go by the
    // dialog's result before using the value.
    EXPECT_EQ(dialog.renderParams().textSize, 0);
}

TEST(RenderParamsDialogTest, ColourChooserCancelKeepsAndAcceptTakes)
{
    DialogTestState state;
    OverlayRenderParams params;
    params.color = Qt::yellow;
    RenderParamsDialog dialog(params, 15);
    auto *swatch = dialog.findChild<ClickableLabel *>();
    int runs = 0;
    // Stands in for the modal run: it picks blue on both runs but cancels the first and accepts
    // the second.
    DialogRunner::setRunner([&](QDialog *opened) {
        ++runs;
        auto *chooser = qobject_cast<QColorDialog *>(opened);
        EXPECT_NE(chooser, nullptr);
        // The expectation above does not stop the function, and a fatal assertion cannot be used
        // in a lambda that returns a value, hence the explicit way out.
        if (!chooser)
            return int(QDialog::Rejected);
        // Holds on the second run as well, because the blue of the cancelled first run must not
        // have been kept.
        EXPECT_EQ(chooser->currentColor(), QColor(Qt::yellow));
        chooser->setCurrentColor(Qt::blue);
        return runs == 1 ? int(QDialog::Rejected) : int(QDialog::Accepted);
    });
    QTest::mouseClick(swatch, Qt::LeftButton);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(dialog.renderParams().color, QColor(Qt::yellow));
    QTest::mouseClick(swatch, Qt::LeftButton);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(dialog.renderParams().color, QColor(Qt::blue));
    EXPECT_TRUE(swatch->styleSheet().contains(QStringLiteral("rgb(0, 0, 255)")));
}
