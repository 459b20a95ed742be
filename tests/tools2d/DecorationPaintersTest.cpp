// The orientation letters and the scale bar on a view whose orientation,
// spacing and zoom the test sets: where each letter, tick and label lands.
#include "DecorationRecorder.h"

#include "Base3DObjectView.h"
#include "BaseToolView.h"
#include "ImageFrameInfo.h"
#include "Matrix4d.h"
#include "OrientationsPaintTool.h"
#include "ScalePaintTool.h"
#include "SeriesLinkagePaintTool.h"
#include "Vector3d.h"
#include "ViewportInfo.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPainter>

#include <cmath>

namespace {

const double HalfPi = 1.5707963267948966;

// A view that answers the orientation the test gives it, in the image views'
// convention: the plane's axes, then the quarter turn about x.
class OrientedTestView : public BaseToolView, public Base3DObjectView
{
public:
    // Packs the three directions row by row into a 3x3 matrix and applies the quarter turn on its
    // right. The vectors are neither normalised nor checked here, which lets tests pass zero or
    // NaN directions on purpose.
    void setAxes(const Vector3d &horizontal, const Vector3d &vertical, const Vector3d &depth)
    {
        const double rows[9] = { horizontal.x, horizontal.y, horizontal.z, vertical.x, vertical.y,
                                 vertical.z,   depth.x,      depth.y,      depth.z };
        const double origin[3] = { 0, 0, 0 };
        const double xAxis[3] = { 1, 0, 0 };
        m_model = Matrix4d(rows) * Matrix4d::rotationAboutAxis(origin, xAxis, HalfPi);
        m_oriented = true;
    }
    // Drops the flag and leaves the matrix in place; modelMatrix() no longer hands it out.
    void clearOrientation() { m_oriented = false; }
    void setSpacingXY(const QPointF &spacing) { m_spacing = spacing; }

    // On false the caller's matrix is left untouched, so its content means something only after a
    // true result.
    bool modelMatrix(Matrix4d &matrix) const override
    {
        if (m_oriented)
            matrix = m_model;
        return m_oriented;
    }
    QPointF pixelSpacingXY() const override { return m_spacing; }
    // The single value is the y spacing: with (1.0, 0.5) it answers 0.5, although the zoom along
    // image columns needs 1.0.
    double pixelSpacing() const override { return m_spacing.y(); }

private:
    Matrix4d m_model;
    bool m_oriented = false;
    // Stays negative until a test sets it, and a negative spacing counts as unknown: the scale bar
    // is not drawn for it.
    QPointF m_spacing{ -1.0, -1.0 };
};

const Vector3d X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);

// What one paint left on the recorder, plus the font measures needed to predict letter positions,
// since those change with the font of the machine.
struct Painted
{
    QVector<DecorationRecorder::Text> texts;
    QVector<DecorationRecorder::Line> whiteLines;
    int boxWidth = 0;
    int ascent = 0;
};

// Paints the tool once onto a new recorder, so results of separate calls never mix, while the tool
// and the view keep their state from call to call. Every call also checks that paint() returns
// false.
Painted paintWith(BasePaintTool &tool, OrientedTestView &view, const QSize &size,
                  const QTransform &transform = QTransform())
{
    DecorationRecorder device;
    QPainter painter(&device);
    const ViewportInfo info(&view, size, 96, 96, transform);
    EXPECT_FALSE(tool.paint(info, &painter));
    Painted painted;
    // Read after the tool has painted and before end(), because an inactive painter has no font
    // metrics to give.
    const QFontMetrics metrics = painter.fontMetrics();
    int widths = 0;
    for (const char *letter : { "A", "P", "H", "F", "L", "R" })
        widths += metrics.horizontalAdvance(QLatin1String(letter));
    // The width of a letter box is the average advance of the six letters, rounded down, plus 2: a
    // sum of 50 gives 50 / 6 = 8, so 10.
    painted.boxWidth = widths / 6 + 2;
    painted.ascent = metrics.ascent();
    painter.end();
    painted.texts = device.texts();
    painted.whiteLines = device.linesIn(Qt::white);
    return painted;
}

// Joins the texts in the order they were drawn, so comparing the string checks the order of the
// letters as well.
QString letters(const Painted &painted)
{
    QString result;
    for (const DecorationRecorder::Text &text : painted.texts)
        result += text.text;
    return result;
}

} // namespace

// Letters in drawing order: left, right, top, bottom edge, then around the
// square left, right, top, bottom and inside.
TEST(OrientationLetters, DominantComponentPicksTheLetters)
{
    struct Case
    {
        const char *what;
        Vector3d horizontal, vertical, depth;
        const char *expected;
    };
    const double r = std::sqrt(0.5);
    // The component with the largest magnitude picks the letter pair and its sign the order. In
    // the oblique case (0.6, 0.8, 0) goes to y and gives A left, P right, while (-0.8, 0.6, 0)
    // goes to negative x and gives L top, R bottom. On a tie the earlier axis wins: (0, -r, -r)
    // counts as negative y, so P is on top and A below.
    const Case cases[] = {
        { "axial", X, Y, Z, "RLAPRLAPF" },
        { "mirrored axial", Vector3d(-1, 0, 0), Y, Vector3d(0, 0, -1), "LRAPLRAPH" },
        { "coronal", X, Vector3d(0, 0, -1), Y, "RLHFRLHFA" },
        { "oblique, y wins", Vector3d(0.6, 0.8, 0), Vector3d(-0.8, 0.6, 0), Z, "APLRAPLRF" },
        { "tie keeps x", Vector3d(r, r, 0), Vector3d(0, -r, -r), Vector3d(-r, 0, r), "RLPARLPAL" },
    };
    for (const Case &c : cases) {
        OrientedTestView view;
        view.setAxes(c.horizontal, c.vertical, c.depth);
        // A new tool for each case, because a tool that has painted before falls back on its old
        // letters when a direction yields none.
        OrientationsPaintTool tool;
        EXPECT_EQ(letters(paintWith(tool, view, QSize(300, 200))), QString::fromLatin1(c.expected)) << c.what;
    }
}

TEST(OrientationLetters, LettersAndSquareSitWhereTheLayoutSays)
{
    OrientedTestView view;
    view.setAxes(X, Y, Z);
    OrientationsPaintTool tool;
    const Painted p = paintWith(tool, view, QSize(300, 200));
    ASSERT_EQ(p.texts.size(), 9);
    const int b = p.boxWidth;
    // Top left corners of the letter boxes, which are b wide and 16 high with a gap of 8. The
    // bottom letter of the view is at 200 - 16 - 8 = 176. Edge letters start at the middle of
    // their edge, 150 or 100, without being centred on it, whereas those around the square are
    // centred on (220, 120): the boxes beside and inside it start at 120 - 8 = 112.
    const QPoint boxes[9] = {
        { 8, 100 },           { 300 - 8 - b, 100 }, { 150, 8 },   { 150, 200 - 16 - 8 },
        { 190 - 8 - b, 112 }, { 250 + 8, 112 },     { 220 - b / 2, 90 - 16 - 8 },
        { 220 - b / 2, 158 }, { 220 - b / 2, 112 },
    };
    for (int i = 0; i < 9; ++i) {
        EXPECT_DOUBLE_EQ(p.texts[i].baseline.x(), boxes[i].x()) << i;
        // The recorder keeps baselines while the boxes are given by their top, so the ascent makes
        // up the difference.
        EXPECT_DOUBLE_EQ(p.texts[i].baseline.y(), boxes[i].y() + p.ascent) << i;
    }
    // The marker square spans (190, 90) to (250, 150).
    QRectF square;
    // Joins the extents of the white lines into one rectangle. normalized() handles lines drawn
    // right to left or upwards, and a side of zero width still counts, as united() skips only
    // rectangles with neither width nor height. A white line outside the square would enlarge the
    // result.
    for (const DecorationRecorder::Line &line : p.whiteLines)
        square = square.united(QRectF(line.line.p1(), line.line.p2()).normalized());
    EXPECT_EQ(square, QRectF(QPointF(190, 90), QPointF(250, 150)));
}

TEST(OrientationLetters, NothingWithoutOrientationOrLabelsAndOldLettersStay)
{
    OrientedTestView view;
    // One tool for the whole test: the order of the paints matters, since the tool must have no
    // earlier letters during the first three and must have some later.
    OrientationsPaintTool tool;
    EXPECT_TRUE(paintWith(tool, view, QSize(300, 200)).texts.isEmpty());   // no orientation known

    // A first paint whose horizontal direction has no dominant component shows nothing.
    view.setAxes(Vector3d(0, 0, 0), Y, Z);
    EXPECT_TRUE(paintWith(tool, view, QSize(300, 200)).texts.isEmpty());
    view.setAxes(Vector3d(NAN, 0, 0), Y, Z);
    EXPECT_TRUE(paintWith(tool, view, QSize(300, 200)).texts.isEmpty());

    view.setAxes(Vector3d(-1, 0, 0), Y, Z);
    EXPECT_EQ(letters(paintWith(tool, view, QSize(300, 200))), QStringLiteral("LRAPLRAPF"));
    // Later, such a direction keeps the letters of the paint before.
    view.setAxes(Vector3d(0, 0, 0), Vector3d(0, -1, 0), Z);
    EXPECT_EQ(letters(paintWith(tool, view, QSize(300, 200))), QStringLiteral("LRPALRPAF"));

    view.setLabelsVisible(false);
    EXPECT_TRUE(paintWith(tool, view, QSize(300, 200)).texts.isEmpty());
    view.setLabelsVisible(true);
    view.clearOrientation();
    EXPECT_TRUE(paintWith(tool, view, QSize(300, 200)).texts.isEmpty());
    EXPECT_FALSE(tool.paint(ViewportInfo(&view, QSize(300, 200), 96, 96, QTransform()), nullptr));
}

TEST(ScaleBar, TenCentimetresWithATickPerCentimetre)
{
    OrientedTestView view;
    view.setSpacingXY(QPointF(0.5, 0.5));
    ScalePaintTool tool;
    const QSize size(300, 600);
    // The translation is there to show that panning does not move the bar. Its place follows from
    // the viewport: x = 300 - 20 = 280 and, centred in the height, y = (600 - 400) / 2 = 100.
    const Painted p = paintWith(tool, view, size, QTransform::fromScale(2, 2).translate(13, -7));
    // step = 2 * 10 / 0.5 = 40 px, L = 400 px, origin (280, 100).
    ASSERT_EQ(p.whiteLines.size(), 12);
    // Eleven ticks, both ends included, are drawn before the long line, which is therefore the
    // twelfth. They point 5 pixels to the left, and QLineF equality also fixes the direction they
    // are drawn in.
    for (int i = 0; i <= 10; ++i) {
        EXPECT_EQ(p.whiteLines[i].line, QLineF(280, 100 + 40 * i, 275, 100 + 40 * i)) << i;
        EXPECT_DOUBLE_EQ(p.whiteLines[i].pen.widthF(), 1.5) << i;
    }
    EXPECT_EQ(p.whiteLines[11].line, QLineF(280, 100, 280, 500));
    ASSERT_EQ(p.texts.size(), 1);
    EXPECT_EQ(p.texts[0].text, QStringLiteral("10cm"));
    // The label starts 15 pixels left of the bar, and its top is 15 below the end at y = 500.
    EXPECT_DOUBLE_EQ(p.texts[0].baseline.x(), 265);
    EXPECT_DOUBLE_EQ(p.texts[0].baseline.y(), 515 + p.ascent);

    // A rotated or mirrored image keeps the zoom; pixels that are not square
    // measure the zoom's image columns with their own spacing.
    const QTransform turned = QTransform().rotate(90).scale(-2, 2);
    // After a quarter turn m11 of this transform is 0 and m12 is -2, so the zoom of 2 has to come
    // from the length of the mapped x step and not from m11 or a sign.
    EXPECT_EQ(paintWith(tool, view, size, turned).whiteLines.last().line, QLineF(280, 100, 280, 500));
    view.setSpacingXY(QPointF(1.0, 0.5));
    // The step is 2 * 10 / 1.0 = 20 pixels, so the bar is 200 long and starts at (600 - 200) / 2 =
    // 200. Using the other axis would give 4 * 10 / 0.5 = 80 per centimetre.
    EXPECT_EQ(paintWith(tool, view, size, QTransform::fromScale(2, 4)).whiteLines.last().line,
              QLineF(280, 200, 280, 400));
}

TEST(ScaleBar, NoBarWithoutSpacingOrLabels)
{
    OrientedTestView view;
    ScalePaintTool tool;
    const QTransform zoom = QTransform::fromScale(2, 2);
    struct Case
    {
        QPointF spacing;
        bool labels;
    };
    // Each case breaks one condition and keeps the others valid, so an unwanted bar points at the
    // check that failed.
    for (const Case &c : { Case{ { -1, -1 }, true }, Case{ { 0, 0 }, true }, Case{ { 0.5, 0.5 }, false } }) {
        view.setSpacingXY(c.spacing);
        view.setLabelsVisible(c.labels);
        const Painted p = paintWith(tool, view, QSize(300, 600), zoom);
        EXPECT_TRUE(p.whiteLines.isEmpty() && p.texts.isEmpty()) << c.spacing.x() << " " << c.labels;
    }
    // Labels and spacing are made valid again, which leaves the zero zoom as the sole reason for
    // drawing nothing.
    view.setLabelsVisible(true);
    view.setSpacingXY(QPointF(0.5, 0.5));
    EXPECT_TRUE(paintWith(tool, view, QSize(300, 600), QTransform::fromScale(0, 0)).whiteLines.isEmpty());
}

namespace {

// Sets the one general pixel spacing; a test that needs a different column spacing sets
// pixelSpacingX itself.
ImageFrameInfo planeFrame(const Vector3d &position, const Vector3d &row, const Vector3d &column, float spacing,
                          const QSize &size = QSize(100, 100))
{
    ImageFrameInfo info;
    info.size = size;
    info.attributes.position = position;
    info.attributes.rowDirection = row;
    info.attributes.columnDirection = column;
    info.attributes.pixelSpacing = spacing;
    return info;
}

} // namespace

// Where a coronal image cuts an axial one, worked out by hand: the axial
// image spans x -50..50 and y -50..50 mm at z = 0, 1 mm pixels; a coronal
// image at y = 10 spans x -20..80 and z 30..-70.
TEST(ScoutSegment, CoronalOnAxialAndTheCasesWithoutALine)
{
    const ImageFrameInfo axial = planeFrame(Vector3d(-50, -50, 0), X, Y, 1.0f);
    const ImageFrameInfo coronal = planeFrame(Vector3d(-20, 10, 30), X, Vector3d(0, 0, -1), 1.0f);
    QPointF from, to;
    ASSERT_TRUE(SeriesLinkagePaintTool::scoutSegment(axial, coronal, from, to));
    // Measured from the axial corner at (-50, -50), x = -20 and 80 become 30 and 130, and y = 10
    // becomes 60. The end at 130 lies beyond the 100 pixels of the axial image: the segment is
    // limited by the coronal image, not by the shown one.
    const QLineF expected(30, 60, 130, 60);   // the coronal extent, in axial pixels
    // The order of the two ends is not promised, so either direction passes.
    EXPECT_TRUE((QLineF(from, to) == expected || QLineF(to, from) == expected)) << from.x() << "," << from.y()
                                                                                   << " " << to.x() << "," << to.y();

    // Half-millimetre axial pixels double the pixel coordinates; pixels of
    // 2 x 1 mm in the coronal image double its extent along its rows.
    ImageFrameInfo fine = axial;
    fine.attributes.pixelSpacing = 0.5f;
    ASSERT_TRUE(SeriesLinkagePaintTool::scoutSegment(fine, coronal, from, to));
    // 30, 130 and 60 mm divided by 0.5 mm per pixel give 60, 260 and 120.
    EXPECT_NEAR(std::min(from.x(), to.x()), 60, 1e-9);
    EXPECT_NEAR(std::max(from.x(), to.x()), 260, 1e-9);
    EXPECT_NEAR(from.y(), 120, 1e-9);
    ImageFrameInfo wide = coronal;
    wide.attributes.pixelSpacingX = 2.0f;
    ASSERT_TRUE(SeriesLinkagePaintTool::scoutSegment(axial, wide, from, to));
    // 100 columns of 2 mm reach from x = -20 to 180, which is 230 from the axial corner at -50.
    EXPECT_NEAR(std::max(from.x(), to.x()), 230, 1e-9);

    struct Case
    {
        const char *what;
        ImageFrameInfo other;
        float shownSpacing;
    };
    ImageFrameInfo noSpacing = coronal;
    noSpacing.attributes.pixelSpacing = 0.0f;
    ImageFrameInfo negative = coronal;
    negative.attributes.pixelSpacing = -1.0f;
    // The parallel plane lies at z = 5, and the coronal image that starts at z = -30 runs down to
    // -130, so neither meets the axial plane at z = 0. The remaining cases lack a usable spacing
    // or size, on the shown frame or on the other.
    const Case cases[] = {
        { "parallel planes", planeFrame(Vector3d(-50, -50, 5), X, Y, 1.0f), 1.0f },
        { "no crossing inside the rectangle", planeFrame(Vector3d(-20, 10, -30), X, Vector3d(0, 0, -1), 1.0f), 1.0f },
        { "other frame without spacing", noSpacing, 1.0f },
        { "other frame with negative spacing", negative, 1.0f },
        { "shown frame without spacing", coronal, 0.0f },
        { "other frame without size", planeFrame(Vector3d(-20, 10, 30), X, Vector3d(0, 0, -1), 1.0f, QSize()), 1.0f },
    };
    for (const Case &c : cases) {
        ImageFrameInfo shown = axial;
        shown.attributes.pixelSpacing = c.shownSpacing;
        EXPECT_FALSE(SeriesLinkagePaintTool::scoutSegment(shown, c.other, from, to)) << c.what;
    }
}
