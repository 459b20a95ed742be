/*
 * Derives six letters from the view's model matrix on each paint and draws them at the edges and
 * around the marker square. paint() first updates the letter pair of each screen axis through
 * updatePair(), then hands over to drawLetters(), which reads the stored pairs. The pairs live on
 * between paints, so an axis without a usable direction keeps its earlier letters.
 */
#include "OrientationsPaintTool.h"

#include "Base3DObjectView.h"
#include "BaseToolView.h"
#include "Matrix4d.h"
#include "OverlayPainter.h"
#include "ViewportInfo.h"

#include <QFontMetrics>
#include <QPainter>

#include <cmath>

namespace {

const int EdgeMargin = 8;
const int LetterBoxHeight = 16;
const int MarkerSize = 60;
const int MarkerDistance = 50;
const double HalfPi = 1.5707963267948966;

// The letters of the patient axis facing the positive and the negative side.
const char AxisLetters[3][2] = { { 'R', 'L' }, { 'A', 'P' }, { 'F', 'H' } };

void drawLetter(QPainter *painter, int left, int top, int boxWidth, QChar letter)
{
    drawOutlinedTextInRect(painter, QRect(left, top, boxWidth, LetterBoxHeight), 0, QString(letter), Qt::white,
                           Qt::black);
}

} // namespace

OrientationsPaintTool::OrientationsPaintTool(QObject *parent) : BasePaintTool(parent) {}

QString OrientationsPaintTool::id() const
{
    return QStringLiteral("13CFC3A4-4DA7-404F-BFDC-1C09C48D2893");
}

bool OrientationsPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool OrientationsPaintTool::updatePair(int pair, const float direction[3])
{
    // Finds the component with the largest magnitude. The comparison is strict, so on a tie the
    // lower axis stays: (0.5, 0.5, 0) counts as axis 0.
    int axis = 0;
    float component = direction[0];
    for (int i = 1; i < 3; ++i) {
        if (std::fabs(direction[i]) > std::fabs(component)) {
            axis = i;
            component = direction[i];
        }
    }
    // The sign decides which letter comes first, that is, left, top or facing the viewer. (0.9,
    // 0.1, -0.3) gives R then L, and (-0.9, 0.1, -0.3) gives L then R. Zero or NaN enters neither
    // branch.
    if (component > 0.0f) {
        m_letters[pair][0] = QLatin1Char(AxisLetters[axis][0]);
        m_letters[pair][1] = QLatin1Char(AxisLetters[axis][1]);
    } else if (component < 0.0f) {
        m_letters[pair][0] = QLatin1Char(AxisLetters[axis][1]);
        m_letters[pair][1] = QLatin1Char(AxisLetters[axis][0]);
    }
    return !m_letters[pair][0].isNull() && !m_letters[pair][1].isNull();
}

bool OrientationsPaintTool::paint(const ViewportInfo &info, QPainter *painter)
{
    if (!painter)
        return false;
    const auto *view = dynamic_cast<const Base3DObjectView *>(info.view());
    if (!view || !view->labelsVisible())
        return false;
    Matrix4d model;
    if (!view->modelMatrix(model))
        return false;

    // The model matrix carries the quarter turn about x that volume views
    // need; the image plane's own axes come out when it is taken back.
    const double origin[3] = { 0.0, 0.0, 0.0 };
    const double xAxis[3] = { 1.0, 0.0, 0.0 };
    const Matrix4d screen = model * Matrix4d::rotationAboutAxis(origin, xAxis, -HalfPi);
    const double *m = screen.data();
    for (int pair = Horizontal; pair <= Depth; ++pair) {
        // Each screen axis takes the first three values of its own group of four in the matrix: 0
        // to 2, 4 to 6 and 8 to 10.
        const float direction[3] = { float(m[pair * 4]), float(m[pair * 4 + 1]), float(m[pair * 4 + 2]) };
        // One pair without letters suppresses the whole drawing, though pairs handled before it
        // have already been updated.
        if (!updatePair(pair, direction))
            return false;
    }
    drawLetters(info, painter);
    return false;
}

void OrientationsPaintTool::drawLetters(const ViewportInfo &info, QPainter *painter) const
{
    const int w = info.width();
    const int h = info.height();
    const QFontMetrics metrics = painter->fontMetrics();
    int widths = 0;
    for (const char *letter : { "A", "P", "H", "F", "L", "R" })
        widths += metrics.horizontalAdvance(QLatin1String(letter));
    // One common box width, the average advance of the six letters plus 2, keeps the layout steady
    // when the letters change.
    const int b = widths / 6 + 2;

    drawLetter(painter, EdgeMargin, h / 2, b, m_letters[Horizontal][0]);
    drawLetter(painter, w - EdgeMargin - b, h / 2, b, m_letters[Horizontal][1]);
    drawLetter(painter, w / 2, EdgeMargin, b, m_letters[Vertical][0]);
    drawLetter(painter, w / 2, h - LetterBoxHeight - EdgeMargin, b, m_letters[Vertical][1]);

    // The square is placed from the bottom-right corner. In a view 500 wide it spans x from 390 to
    // 450, and with b = 12 the left letter starts at 370 and the middle ones at 414.
    const int x0 = w - MarkerDistance - MarkerSize;
    const int y0 = h - MarkerDistance - MarkerSize;
    const int x1 = w - MarkerDistance;
    const int y1 = h - MarkerDistance;
    drawOutlinedRect(painter, QPointF(x0, y0), QPointF(x1, y1), 2, Qt::white, Qt::black);
    const int middleLeft = x0 + MarkerSize / 2 - b / 2;
    const int middleTop = y0 + MarkerSize / 2 - LetterBoxHeight / 2;
    drawLetter(painter, x0 - EdgeMargin - b, middleTop, b, m_letters[Horizontal][0]);
    drawLetter(painter, x1 + EdgeMargin, middleTop, b, m_letters[Horizontal][1]);
    drawLetter(painter, middleLeft, y0 - LetterBoxHeight - EdgeMargin, b, m_letters[Vertical][0]);
    drawLetter(painter, middleLeft, y1 + EdgeMargin, b, m_letters[Vertical][1]);
    // Only the direction facing the viewer is named inside the square.
    drawLetter(painter, middleLeft, middleTop, b, m_letters[Depth][0]);
}
