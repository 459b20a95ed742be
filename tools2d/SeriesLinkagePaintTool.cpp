/*
 * Draws, on the shown image, the lines where frames of other cells cut its plane. Each paint finds
 * the host form among the view's parent widgets, asks it for the cells and settings, and picks the
 * source cells by whether this view is in the selected cell. drawSegment then handles one frame at
 * a time, leaving the geometry to scoutSegment, which goes from one plane to the other through
 * patient coordinates.
 */
#include "SeriesLinkagePaintTool.h"

#include "BaseToolView.h"
#include "GeometryHelpers.h"
#include "ImageFrameInfo.h"
#include "Matrix4d.h"
#include "Series.h"
#include "SeriesLinkageHost.h"
#include "ViewportInfo.h"

#include <QPainter>
#include <QPen>
#include <QWidget>

namespace {

// Plane-local millimetres (along the rows, along the columns, along the
// normal) to patient coordinates.
Matrix4d planeMatrix(const DicomFrameAttributes &a)
{
    // The matrix columns are the row direction, column direction, normal and origin. Directions
    // that are zero or parallel make the normal zero and the matrix singular, which scoutSegment
    // detects when it inverts it.
    const Vector3d &r = a.rowDirection;
    const Vector3d &c = a.columnDirection;
    const Vector3d n = Vector3d::crossProduct(r, c);
    const double values[16] = {
        r.x, c.x, n.x, a.position.x,
        r.y, c.y, n.y, a.position.y,
        r.z, c.z, n.z, a.position.z,
        0.0, 0.0, 0.0, 1.0,
    };
    return Matrix4d(values);
}

// Pixels need not be square: x goes along the rows, y along the columns.
QPointF spacingOf(const ImageFrameInfo &info)
{
    return QPointF(info.attributes.spacingAlongX(), info.attributes.pixelSpacing);
}

// Starts at the view itself and climbs, so the nearest host wins. Null when the view is no widget
// or no ancestor is a host.
SeriesLinkageHost *hostOf(BaseToolView *view)
{
    for (QWidget *widget = dynamic_cast<QWidget *>(view); widget; widget = widget->parentWidget()) {
        if (auto *host = dynamic_cast<SeriesLinkageHost *>(widget))
            return host;
    }
    return nullptr;
}

QPen linePen(const QColor &color, double width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen pen(color);
    pen.setWidthF(width);
    pen.setStyle(style);
    return pen;
}

} // namespace

SeriesLinkagePaintTool::SeriesLinkagePaintTool(QObject *parent) : BasePaintTool(parent) {}

QString SeriesLinkagePaintTool::id() const
{
    return QStringLiteral("EB93F8DB-DED0-4DAF-BE3E-31AFD2952BCA");
}

bool SeriesLinkagePaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool SeriesLinkagePaintTool::scoutSegment(const ImageFrameInfo &shown, const ImageFrameInfo &other, QPointF &from,
                                          QPointF &to)
{
    const QPointF s0 = spacingOf(shown);
    const QPointF s1 = spacingOf(other);
    // Written as a negated test so that a NaN spacing is refused too; the divisions at the end
    // rely on it.
    if (!(s0.x() > 0.0 && s0.y() > 0.0 && s1.x() > 0.0 && s1.y() > 0.0))
        return false;
    if (!other.size.isValid())
        return false;
    bool invertible = false;
    const Matrix4d toShown = planeMatrix(shown.attributes).inverted(&invertible);
    if (!invertible)
        return false;
    const Matrix4d fromOther = planeMatrix(other.attributes);
    const Matrix4d toOther = fromOther.inverted(&invertible);
    if (!invertible)
        return false;

    // The extent is in millimetres because planeMatrix works in them: 512 columns at 0.5 mm make
    // it 256 wide. The cut found in it lies in the other frame's plane, hence the zero third
    // coordinate of its ends.
    const QRectF extent(0.0, 0.0, other.size.width() * s1.x(), other.size.height() * s1.y());
    const QLineF cut = intersectPlaneWithRect(toOther.data(), toShown.data(), extent);
    if (cut.isNull())
        return false;
    // Applied right to left: other plane to patient, then patient to shown plane.
    const Matrix4d otherToShown = toShown * fromOther;
    const double ends[2][3] = { { cut.x1(), cut.y1(), 0.0 }, { cut.x2(), cut.y2(), 0.0 } };
    double a[3], b[3];
    otherToShown.mapPoint(ends[0], a);
    otherToShown.mapPoint(ends[1], b);
    // Millimetres back to pixels of the shown image: 100 mm at a spacing of 0.5 is pixel 200. The
    // third coordinate is dropped, as the cut lies in the shown plane.
    from = QPointF(a[0] / s0.x(), a[1] / s0.y());
    to = QPointF(b[0] / s0.x(), b[1] / s0.y());
    return true;
}

void SeriesLinkagePaintTool::drawSegment(const ViewportInfo &info, QPainter *painter, const ImageFrameInfo &shown,
                                         const ImageFrameInfo &other, const QPen &pen) const
{
    // A colour the settings could not read draws no line.
    QPointF from, to;
    if (!pen.color().isValid() || !scoutSegment(shown, other, from, to))
        return;
    BaseToolView *view = info.view();
    // The pen stays set on the painter; the save and restore in paint() undo it.
    painter->setPen(pen);
    painter->drawLine(view->mapToScreen(info, from), view->mapToScreen(info, to));
}

bool SeriesLinkagePaintTool::paint(const ViewportInfo &info, QPainter *painter)
{
    BaseToolView *view = info.view();
    SeriesLinkageHost *host = view && painter ? hostOf(view) : nullptr;
    SeriesLinkageCells around;
    if (!host || !host->seriesLinkageCells(view, around))
        return false;
    const SeriesLinkageSettings settings = host->seriesLinkageSettings();
    if (!settings.linesVisible)
        return false;

    const bool onSelected = around.viewCell == around.selectedCell;
    // These point into around.cells, so that vector must not change while they are in use.
    QVector<const SeriesLinkageCell *> sources;
    // The two modes exclude each other: the selected cell's view takes lines from all other cells,
    // while a view elsewhere takes them from the selected cell alone.
    if (settings.onSelectedView && onSelected) {
        for (int i = 0; i < around.cells.size(); ++i) {
            if (i != around.selectedCell)
                sources.append(&around.cells.at(i));
        }
    }
    if (settings.fromSelectedView && !onSelected && around.selectedCell >= 0 && around.selectedCell < around.cells.size())
        sources.append(&around.cells.at(around.selectedCell));

    const ImageFrameInfo &shown = around.viewFrame;
    const QPen boundPen = linePen(settings.boundLineColor, settings.boundLineWidth);
    const QPen basePen = linePen(settings.baseLineColor, settings.baseLineWidth, Qt::DashLine);
    const QPen currentPen = linePen(settings.currentLineColor, settings.currentLineWidth);
    painter->save();
    for (const SeriesLinkageCell *source : qAsConst(sources)) {
        Series *series = source->series.data();
        if (!series)
            continue;
        const int kind = source->sequenceKind;
        const ImageFrameInfo first = series->frameInfo(kind, 0, 0, 0);
        const int count = series->frameCount(kind, 0);
        // A series of one multi-frame object ends at that object's last frame.
        const int objectFrames = count < 2 && first.size.isValid() ? qMax(1, first.frameCount) : 1;
        // First and last frame bound the stack. With 5 images the last is image 4; with one object
        // of 30 frames it is frame 29 of image 0.
        drawSegment(info, painter, shown, first, boundPen);
        drawSegment(info, painter, shown,
                    series->frameInfo(kind, objectFrames > 1 ? 0 : count - 1, 0, objectFrames - 1), boundPen);
        if (settings.allLinesVisible) {
            // The ends are already drawn, so 5 images leave 1 to 3 here. Images on the cell's page
            // are skipped, as those in a view get the current line below.
            for (int j = 1; j <= count - 2; ++j) {
                if (!source->pageImages.contains(j))
                    drawSegment(info, painter, shown, series->frameInfo(kind, j, 0, source->phase), basePen);
            }
        }
        // Drawn after this source's other lines, so the current ones lie on top of them.
        for (int image : source->viewImages)
            drawSegment(info, painter, shown, series->frameInfo(kind, image, 0, source->phase), currentPen);
    }
    painter->restore();
    return true;
}
