/*
 * Draws a clipping box and does the geometry for editing it. The box is a matrix that takes the
 * unit cube into model space; each operation reads it afresh from the view, and an edit builds a
 * new matrix, checks it and hands it back through commitBox. pickFace finds the face under a point
 * and serves both hovering and the hidden-corner test in edgeFlags, which in turn decides the pass
 * that draws an edge. The hovered face and hover point kept here link a pick to the later
 * faceDirectionOnScreen and moveFace calls.
 */
#include "ClippingBoxPaintTool.h"

#include "ClippingBoxToolId.h"
#include "ClippingBoxView.h"
#include "Halvex.h"
#include "Matrix4d.h"
#include "UnitBox.h"

#include <QColor>

#include <algorithm>
#include <cmath>

namespace {

// Row k of m applied to the 4-vector v.
double rowDot(const Matrix4d &m, int k, const double *v)
{
    const double *r = m.data() + 4 * k;
    return r[0] * v[0] + r[1] * v[1] + r[2] * v[2] + r[3] * v[3];
}

void mapCorner(const Matrix4d &box, int corner, double *out)
{
    const double in[4] = { UnitBox::Corners[corner][0], UnitBox::Corners[corner][1], UnitBox::Corners[corner][2],
                           1.0 };
    hxMatrixTransformVector(out, box.data(), in);
}

double length3(const double *v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The box axis that a face's outward normal turns into, normalised; false
// for an axis of no length.
bool outwardNormal(const Matrix4d &box, int face, double *n)
{
    box.mapVector(UnitBox::OutwardNormals[face], n);
    // Written as a negated comparison so that a NaN length is refused too.
    const double length = length3(n);
    if (!(length > 0.0) || !std::isfinite(length))
        return false;
    for (int k = 0; k < 3; ++k)
        n[k] /= length;
    return true;
}

// A box the planes can be made from: finite, three axes of some length, invertible.
bool isUsableBox(const Matrix4d &box)
{
    for (int i = 0; i < 16; ++i) {
        if (!std::isfinite(box.data()[i]))
            return false;
    }
    for (int axis = 0; axis < 3; ++axis) {
        // The matrix is stored by rows, so the image of a unit axis is a column: elements axis, 4
        // + axis and 8 + axis.
        const double a[3] = { box.data()[axis], box.data()[4 + axis], box.data()[8 + axis] };
        if (!(length3(a) > 0.0))
            return false;
    }
    bool invertible = false;
    box.inverted(&invertible);
    return invertible;
}

// The matrix that maps the unit-box corners (columns of U) to the targets (columns of W): W * U^-1.
Matrix4d mapCorners(const int corners[4], const double targets[4][3])
{
    // The four corners must not lie in one plane, or U has no inverse. moveFace meets this with
    // three corners of a face and one off it. Four such pairs fix an affine map completely.
    Matrix4d u(nullptr);
    Matrix4d w(nullptr);
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 3; ++r) {
            u.data()[4 * r + c] = UnitBox::Corners[corners[c]][r];
            w.data()[4 * r + c] = targets[c][r];
        }
        u.data()[12 + c] = 1.0;
        w.data()[12 + c] = 1.0;
    }
    bool ok = false;
    const Matrix4d inverse = u.inverted(&ok);
    return w * inverse;
}

Matrix4d rotation(HXEnum axis, double angle)
{
    Matrix4d m(nullptr);
    hxMatrixRotation(m.data(), axis, angle);
    return m;
}

// Centre of the unit cube; a box matrix takes it to the centre of the box in model space.
const double BoxMiddle[4] = { 0.5, 0.5, 0.5, 1.0 };

} // namespace

ClippingBoxPaintTool::ClippingBoxPaintTool(QObject *parent)
    : BasePaintTool(parent)
{
}

ClippingBoxPaintTool::~ClippingBoxPaintTool() = default;

QString ClippingBoxPaintTool::id() const
{
    return clippingBoxToolId();
}

ClippingBoxView *ClippingBoxPaintTool::boxView() const
{
    // Null when there is no view or it is of another kind, so callers test the result before use.
    return dynamic_cast<ClippingBoxView *>(view());
}

bool ClippingBoxPaintTool::paintGL(const ViewportInfo &info, QPainter *painter)
{
    ClippingBoxView *box = boxView();
    if (!box)
        return false;
    // Geometry comes first, then the planes, then their application. The test is made at each
    // OpenGL pass, so a box found switched off later is set up again from its reset geometry.
    if (!box->isClippingEnabled()) {
        box->resetClippingBoxGeometry();
        box->createClippingPlanes();
        box->applyClippingBox();
    }
    drawBox(info, painter, true);
    return false;
}

bool ClippingBoxPaintTool::paint(const ViewportInfo &info, QPainter *painter)
{
    drawBox(info, painter, false);
    return false;
}

int ClippingBoxPaintTool::pickFace(double &x, double &y, double &depth, int hint) const
{
    ClippingBoxView *box = boxView();
    if (!box)
        return -1;
    Matrix4d m;
    box->modelViewProjectionMatrix(m);
    Matrix4d b;
    box->boxMatrix(b);
    int best = std::max(hint, -1);
    double bestDepth = depth;
    // The cursor is converted before the loop because a hit overwrites x and y with model
    // coordinates, while later faces must still be tested against the same screen point.
    const QPointF ndc = box->toNormalizedPoint(QPointF(x, y));
    const double nx = ndc.x();
    const double ny = ndc.y();
    // The two rows whose zeros are the points projecting onto (nx, ny).
    double r0[4];
    double r1[4];
    for (int j = 0; j < 4; ++j) {
        // A point P projects to nx when (row 0 . P) / (row 3 . P) = nx, that is when (row 0 - nx *
        // row 3) . P = 0. The same holds for ny with row 1, so the two rows together describe the
        // line of sight through the cursor.
        r0[j] = m.data()[j] - nx * m.data()[12 + j];
        r1[j] = m.data()[4 + j] - ny * m.data()[12 + j];
    }

    for (int face = 0; face < UnitBox::FaceCount; ++face) {
        const int *e0 = UnitBox::Edges[UnitBox::Faces[face][0]];
        const int *e1 = UnitBox::Edges[UnitBox::Faces[face][1]];
        int c0, c1, c2;
        // Orders the corners of the first two edges so that c1 is the one they share. Face 0 has
        // edges {0, 1} and {1, 3} and gives 0, 1, 3; face 5 has {4, 5} and {6, 4} and reaches the
        // last branch with 5, 4, 6.
        if (e0[1] == e1[0]) {
            c0 = e0[0]; c1 = e0[1]; c2 = e1[1];
        } else if (e0[1] == e1[1]) {
            c0 = e0[0]; c1 = e0[1]; c2 = e1[0];
        } else {
            c0 = e0[1]; c1 = e0[0]; c2 = e0[0] == e1[0] ? e1[1] : e1[0];
        }
        double p0[4], p1[4], p2[4];
        mapCorner(b, c0, p0);
        mapCorner(b, c1, p1);
        mapCorner(b, c2, p2);
        // The face is p1 + s * u + t * w with s and t from 0 to 1. The fourth components, 0 for
        // the edge vectors and 1 for p1, let the 4-element rows apply to both.
        const double u[4] = { p0[0] - p1[0], p0[1] - p1[1], p0[2] - p1[2], 0.0 };
        const double w[4] = { p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2], 0.0 };
        p1[3] = 1.0;

        // s*(r0.u) + t*(r0.w) = -r0.P1, the same with r1, by Cramer's rule.
        auto dot = [](const double *a, const double *v) { return a[0] * v[0] + a[1] * v[1] + a[2] * v[2] + a[3] * v[3]; };
        const double a11 = dot(r0, u), a12 = dot(r0, w), b1 = -dot(r0, p1);
        const double a21 = dot(r1, u), a22 = dot(r1, w), b2 = -dot(r1, p1);
        const double det = a11 * a22 - a12 * a21;
        // The face is seen edge-on, so the line of sight has no single crossing with its plane.
        if (det == 0.0)
            continue;
        const double s = (b1 * a22 - a12 * b2) / det;
        const double t = (a11 * b2 - b1 * a21) / det;
        if (!(s >= 0.0 && s <= 1.0 && t >= 0.0 && t <= 1.0))
            continue;
        const double X[4] = { p1[0] + s * u[0] + t * w[0], p1[1] + s * u[1] + t * w[1], p1[2] + s * u[2] + t * w[2],
                              1.0 };
        // A negative w puts the crossing behind the eye, where the projection would mirror it onto
        // the screen.
        const double clipW = rowDot(m, 3, X);
        if (clipW < 0.0)
            continue;
        const double faceDepth = rowDot(m, 2, X) / clipW;
        // With best at -1 the first hit is taken whatever the depth passed in; from then on only a
        // strictly nearer face replaces it. bestDepth holds projected depth, whereas the depth
        // argument receives the model z coordinate.
        if (best == -1 || bestDepth > faceDepth) {
            bestDepth = faceDepth;
            best = face;
            x = X[0];
            y = X[1];
            depth = X[2];
        }
    }
    return best;
}

std::array<int, 12> ClippingBoxPaintTool::edgeFlags() const
{
    std::array<int, 12> flags {};
    ClippingBoxView *box = boxView();
    if (!box)
        return flags;
    Matrix4d mv;
    box->modelViewMatrix(mv);
    Matrix4d m;
    box->modelViewProjectionMatrix(m);
    Matrix4d b;
    box->boxMatrix(b);

    bool hidden[UnitBox::CornerCount] = {};
    bool boxInvertible = false;
    bool viewInvertible = false;
    // Takes eye space back through model space into the unit cube, where telling whether the eye
    // is inside the box is a comparison with 0 and 1. If either matrix has no inverse, no corner
    // is marked hidden.
    const Matrix4d toUnit = b.inverted(&boxInvertible) * mv.inverted(&viewInvertible);
    if (boxInvertible && viewInvertible) {
        const double origin[4] = { 0.0, 0.0, 0.0, 1.0 };
        double eye[4];
        hxMatrixTransformVector(eye, toUnit.data(), origin);
        const bool outside = eye[0] < 0.0 || eye[0] > 1.0 || eye[1] < 0.0 || eye[1] > 1.0 || eye[2] < 0.0
            || eye[2] > 1.0;
        for (int k = 0; k < UnitBox::CornerCount; ++k) {
            double p[4];
            mapCorner(b, k, p);
            const double w = rowDot(m, 3, p);
            if (!outside) {
                hidden[k] = w > 0.0;
                continue;
            }
            const double inv = w == 0.0 ? 0.0 : 1.0 / w;
            // A corner behind the eye is left unmarked, as it has no meaningful screen position to
            // pick at.
            if (inv < 0.0)
                continue;
            double depth = rowDot(m, 2, p) * inv;
            const QPointF widget = box->toWidgetPoint(QPointF(rowDot(m, 0, p) * inv, rowDot(m, 1, p) * inv));
            double x = widget.x();
            double y = widget.y();
            // FaceCount as the hint makes the corner's own depth the limit to beat and comes back
            // when nothing is nearer. Faces that meet at the corner are discounted, since rounding
            // can place them just in front of it.
            const int face = pickFace(x, y, depth, UnitBox::FaceCount);
            hidden[k] = face >= 0 && face < UnitBox::FaceCount && !UnitBox::faceHasCorner(face, k);
        }
    }
    // One hidden end is enough. Seen from beyond corner 7, only corner 0 is covered, which marks
    // its edges 0, 3 and 7.
    for (int e = 0; e < UnitBox::EdgeCount; ++e) {
        if (hidden[UnitBox::Edges[e][0]] || hidden[UnitBox::Edges[e][1]])
            flags[e] |= Hidden;
    }
    if (m_hoveredFace >= 0 && m_hoveredFace < UnitBox::FaceCount) {
        for (int e : UnitBox::Faces[m_hoveredFace])
            flags[e] |= OnHoveredFace;
    }
    return flags;
}

void ClippingBoxPaintTool::drawBox(const ViewportInfo &, QPainter *painter, bool openGLPass)
{
    ClippingBoxView *box = boxView();
    if (!box || !box->isClippingEnabled())
        return;
    const std::array<int, 12> flags = edgeFlags();
    Matrix4d b;
    box->boxMatrix(b);
    for (int e = 0; e < UnitBox::EdgeCount; ++e) {
        QColor colour = (flags[e] & OnHoveredFace) ? QColor(Qt::green) : QColor(Qt::white);
        const bool hidden = flags[e] & Hidden;
        // Hidden edges go into the depth-composited layer, dimmed.
        if (hidden != openGLPass)
            continue;
        // A factor of 500 leaves a fifth of the brightness, so white goes from 255 to 51 and a
        // hidden edge of the hovered face stays green.
        if (hidden)
            colour = colour.darker(500);
        double from[4];
        double to[4];
        mapCorner(b, UnitBox::Edges[e][0], from);
        mapCorner(b, UnitBox::Edges[e][1], to);
        from[3] = 1.0;
        to[3] = 1.0;
        box->drawClippingBox(painter, colour, from, to);
    }
}

bool ClippingBoxPaintTool::faceDirectionOnScreen(QPointF &direction) const
{
    direction = QPointF(0.0, 0.0);
    ClippingBoxView *box = boxView();
    if (!box || m_hoveredFace < 0 || m_hoveredFace >= UnitBox::FaceCount)
        return false;
    Matrix4d m;
    box->modelViewProjectionMatrix(m);
    Matrix4d b;
    box->boxMatrix(b);
    double n[3];
    // A box without a usable normal still counts as an answer, with a zero direction that turns
    // the mouse step into a distance of 0, which moveFace ignores.
    if (!outwardNormal(b, m_hoveredFace, n))
        return true;
    const double p[4] = { m_hoverPoint[0], m_hoverPoint[1], m_hoverPoint[2], 1.0 };
    const double q[4] = { p[0] + n[0], p[1] + n[1], p[2] + n[2], 1.0 };
    auto project = [&](const double *v) {
        const double w = rowDot(m, 3, v);
        const double inv = w == 0.0 ? 0.0 : 1.0 / w;
        return box->toWidgetPoint(QPointF(rowDot(m, 0, v) * inv, rowDot(m, 1, v) * inv));
    };
    const QPointF d = project(q) - project(p);
    // d is how far one model unit along the normal reaches on screen. Dividing by its squared
    // length makes the dot product with a mouse step come out in model units: d = (4, 0) gives
    // (0.25, 0), and a step of (8, 3) moves the face by 2. A normal pointing at the eye leaves
    // zero.
    const double squared = d.x() * d.x() + d.y() * d.y();
    if (squared > 0.0)
        direction = d / squared;
    return true;
}

void ClippingBoxPaintTool::commitBox(ClippingBoxView *view, const Matrix4d &box)
{
    // Matrix and centre are both set before the box is applied, so the two agree at that moment.
    // Callers check the matrix with isUsableBox beforehand and start the interaction afterwards.
    view->setBoxMatrix(box);
    double centre[4];
    hxMatrixTransformVector(centre, box.data(), BoxMiddle);
    view->setBoxCenter(centre[0], centre[1], centre[2]);
    view->applyClippingBox();
}

void ClippingBoxPaintTool::moveFace(double distance)
{
    ClippingBoxView *box = boxView();
    if (!box || m_hoveredFace < 0 || m_hoveredFace >= UnitBox::FaceCount || distance == 0.0
        || !std::isfinite(distance))
        return;
    Matrix4d b;
    box->boxMatrix(b);
    double n[3];
    if (!outwardNormal(b, m_hoveredFace, n))
        return;
    // The face moves along the box axis through it, so the box's thickness
    // there is that axis's length plus the distance: a flat box has no normal.
    const int axis = UnitBox::OutwardNormals[m_hoveredFace][0] != 0.0 ? 0
        : UnitBox::OutwardNormals[m_hoveredFace][1] != 0.0             ? 1
                                                                        : 2;
    const double axisVector[3] = { b.data()[axis], b.data()[4 + axis], b.data()[8 + axis] };
    const double thickness = length3(axisVector);
    // Limits inward moves only. With a thickness of 10, a distance of -15 becomes -9 and leaves 1;
    // a box already thinner than 1 cannot shrink but can still grow.
    distance = std::max(distance, std::min(0.0, 1.0 - thickness));
    if (distance == 0.0)
        return;

    const int *e0 = UnitBox::Edges[UnitBox::Faces[m_hoveredFace][0]];
    const int *e1 = UnitBox::Edges[UnitBox::Faces[m_hoveredFace][1]];
    // Both ends of the first edge and the end of the second that is not among them, then a corner
    // off the face. Face 5 gives 4, 5, 6 and 0.
    int corners[4] = { e0[0], e0[1], (e1[0] == e0[0] || e1[0] == e0[1]) ? e1[1] : e1[0], -1 };
    for (int k = 0; k < UnitBox::CornerCount; ++k) {
        if (!UnitBox::faceHasCorner(m_hoveredFace, k)) {
            corners[3] = k;
            break;
        }
    }
    const double offset[3] = { distance * n[0], distance * n[1], distance * n[2] };
    double targets[4][3];
    // The three face corners shift and the fourth stays, which keeps the opposite face where it
    // is.
    for (int c = 0; c < 4; ++c) {
        double p[4];
        mapCorner(b, corners[c], p);
        for (int r = 0; r < 3; ++r)
            targets[c][r] = p[r] + (c < 3 ? offset[r] : 0.0);
    }
    const Matrix4d moved = mapCorners(corners, targets);
    if (!isUsableBox(moved))
        return;
    // The hover point travels with the face, so the next step of the drag measures its screen
    // direction at the spot that was grabbed. A refused box returns earlier and leaves the point
    // untouched.
    for (int r = 0; r < 3; ++r)
        m_hoverPoint[r] += offset[r];
    commitBox(box, moved);
    box->beginInteraction();
}

void ClippingBoxPaintTool::transformBox(int mode, const QPoint &delta)
{
    ClippingBoxView *box = boxView();
    if (!box)
        return;
    Matrix4d b;
    box->boxMatrix(b);
    Matrix4d changed;
    if (mode == Scale) {
        // Ten pixels upwards (delta.y = -10) enlarge the box by 1.05, and ten downwards shrink it
        // by the same factor.
        const double f = std::pow(1.05, delta.y() / -10.0);
        Matrix4d scale(nullptr);
        scale.data()[0] = f;
        scale.data()[5] = f;
        scale.data()[10] = f;
        // Read from the right: the scaling happens in unit-cube space about its middle, before the
        // box matrix, so the box keeps its centre and proportions.
        changed = b * Matrix4d::translation(0.5, 0.5, 0.5) * scale * Matrix4d::translation(-0.5, -0.5, -0.5);
    } else {
        Matrix4d mv;
        box->modelViewMatrix(mv);
        bool ok = false;
        const Matrix4d mvInverse = mv.inverted(&ok);
        if (!ok)
            return;
        Matrix4d e;
        if (mode == Rotate) {
            double ce[4];
            // The box centre in eye space is the pivot; turning about the eye-space origin instead
            // would swing the box around the viewer.
            hxMatrixTransformVector(ce, (mv * b).data(), BoxMiddle);
            const QPointF angles = box->rotationFromMouseDelta(QPointF(delta));
            const double perDegree = 0.017453292222222222;
            const Matrix4d r = rotation(HXYAxis, angles.y() * perDegree) * rotation(HXXAxis, angles.x() * perDegree);
            e = Matrix4d::translation(ce[0], ce[1], ce[2]) * r * Matrix4d::translation(-ce[0], -ce[1], -ce[2]);
        } else {
            const QPointF s = box->shiftFromMouseDelta(QPointF(delta));
            e = Matrix4d::translation(s.x(), s.y(), 0.0);
        }
        // The edit is made along the eye's axes, so the model-view matrix is applied before it and
        // undone after it to give a box in model space again.
        changed = mvInverse * e * mv * b;
    }
    // A box scaled to nothing, or out of range, would give planes of no direction.
    if (!isUsableBox(changed))
        return;
    commitBox(box, changed);
    box->beginInteraction();
}
