/*
 * Runs the camera, input, clipping planes and picking for a view of a mesh tree. Setting a tree
 * fits the camera to its bounds, which yields the radius, the view translation and the frustum;
 * later zooming changes the scale, while panning and turning change the model matrix. Mouse moves
 * and key presses go to the form's active tool first and are handled here only if it declines
 * them. Clipping planes are stored as glClipPlane takes them, and sections of tetrahedral models
 * are cut from the same array. Picking reads the projection and viewport back from OpenGL, so it
 * needs a usable context.
 */
#include "MeshView.h"

#include "BaseControllerTool.h"
#include "BasePaintTool.h"
#include "Form.h"
#include "GeometryHelpers.h"
#include "MeshBuilding.h"
#include "MeshModel.h"
#include "MeshPointers.h"
#include "MeshTreeItem.h"
#include "MeshViewModel.h"
#include "OpenGLProbe.h"

#include "meshclip.h"
#include "tetramesh.h"
#include "trianglemesh.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolTip>

#include <GL/glu.h>

#include <cmath>

namespace {

// Converts between the row-major order used here and OpenGL's column-major order, in either
// direction: the x translation moves from index 3 to index 12.
Matrix4d transposed(const Matrix4d &m)
{
    Matrix4d t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t.data()[4 * c + r] = m.data()[4 * r + c];
    return t;
}

// Takes radians and turns +Y towards -Z: a quarter turn maps (0, 1, 0) to (0, 0, -1). The negative
// angle of a downward drag therefore tips the near side down.
Matrix4d rotationX(double a)
{
    const double rows[9] = { 1, 0, 0, 0, std::cos(a), std::sin(a), 0, -std::sin(a), std::cos(a) };
    return Matrix4d(rows);
}

Matrix4d rotationY(double a)
{
    const double rows[9] = { std::cos(a), 0, -std::sin(a), 0, 1, 0, std::sin(a), 0, std::cos(a) };
    return Matrix4d(rows);
}

// glFrustum's matrix, row-major.
Matrix4d frustum(double l, double r, double b, double t, double n, double f)
{
    Matrix4d m;
    double *d = m.data();
    d[0] = 2 * n / (r - l);
    d[2] = (r + l) / (r - l);
    d[5] = 2 * n / (t - b);
    d[6] = (t + b) / (t - b);
    d[10] = -(f + n) / (f - n);
    d[11] = -2 * f * n / (f - n);
    // This row copies -z into w for the perspective divide, so index 15 has to be 0. With n = 2
    // and f = 4, z = -2 gives (6 - 8) / 2 = -1 and z = -4 gives (12 - 8) / 4 = 1, the ends of the
    // depth range.
    d[14] = -1;
    d[15] = 0;
    return m;
}

} // namespace

MeshView::MeshView(Form *form, QWidget *parent)
    : QGLWidget(parent), m_form(form), m_glAvailable(isOpenGLAvailable()), m_rotationPoint(invalidVector3D())
{
    setMouseTracking(true);
}

MeshView::~MeshView() = default;

bool MeshView::makeGLCurrent()
{
    if (!m_glAvailable || !isValid())
        return false;
    makeCurrent();
    return true;
}

void MeshView::setTreeItem(const QSharedPointer<MeshTreeItem> &item)
{
    // Without this, an old root that is still alive elsewhere would go on moving this view's
    // pivot.
    if (m_treeItem)
        disconnect(m_treeItem.data(), nullptr, this, nullptr);
    m_treeItem = item;
    if (item) {
        const QVector3D point = item->rotationPoint();
        if (std::isfinite(point.x()) && std::isfinite(point.y()) && std::isfinite(point.z()))
            m_rotationPoint = point;
        connect(item.data(), &MeshTreeItem::itemMeshChanged, this, &MeshView::onTreeItemMeshChanged);
        connect(item.data(), &MeshTreeItem::rotationPointChanged, this, &MeshView::setRotationPoint);
    }
    fitView();
}

void MeshView::bounds(double out[6]) const
{
    std::copy(m_bounds, m_bounds + 6, out);
}

void MeshView::clipPlane(int i, double out[4]) const
{
    std::copy(m_clipPlanes[i], m_clipPlanes[i] + 4, out);
}

void MeshView::fitView()
{
    if (!m_treeItem)
        return;
    // The fit uses view bounds, while fitToModel asks for mesh bounds. m_noBounds also keeps
    // paintGL from drawing the tree.
    m_noBounds = !MeshTreeItem::treeBounds(m_treeItem.data(), m_bounds, false);
    if (m_noBounds)
        return;
    makeGLCurrent();
    const double c[3] = { (m_bounds[0] + m_bounds[3]) / 2, (m_bounds[1] + m_bounds[4]) / 2,
                          (m_bounds[2] + m_bounds[5]) / 2 };
    m_boundingRadius = std::sqrt((c[0] - m_bounds[0]) * (c[0] - m_bounds[0]) + (c[1] - m_bounds[1]) * (c[1] - m_bounds[1])
                                 + (c[2] - m_bounds[2]) * (c[2] - m_bounds[2]));
    // Puts the centre on the eye's axis, (factor + 1) * 2 radii away. With the factor 0.5 that is
    // 3 radii, and updateProjection sets the planes at 2 and 4, so the sphere just touches both.
    m_viewMatrix = Matrix4d::translation(-c[0], -c[1], -c[2] - (m_distanceFactor + 1) * 2 * m_boundingRadius);
    m_scale = 1.5;
    recentreRotation(c);
    updateProjection(width(), height());
    setClippingEnabled(false);
}

void MeshView::recentreRotation(const double *c)
{
    double *r = m_modelMatrix.data();
    // Cleared first, so that rc is the centre under the rotation alone. The new shift c - rc maps
    // the centre to itself: a half turn about z takes (10, 0, 0) to (-10, 0, 0), and the shift of
    // 20 brings it back.
    r[3] = r[7] = r[11] = 0.0;
    double rc[3];
    m_modelMatrix.mapVector(c, rc);
    r[3] = c[0] - rc[0];
    r[7] = c[1] - rc[1];
    r[11] = c[2] - rc[2];
}

void MeshView::updateProjection(int w, int h)
{
    if (!m_treeItem || w <= 0 || h <= 0)
        return;
    const double c[3] = { (m_bounds[0] + m_bounds[3]) / 2, (m_bounds[1] + m_bounds[4]) / 2,
                          (m_bounds[2] + m_bounds[5]) / 2 };
    const double r = std::sqrt((c[0] - m_bounds[0]) * (c[0] - m_bounds[0]) + (c[1] - m_bounds[1]) * (c[1] - m_bounds[1])
                               + (c[2] - m_bounds[2]) * (c[2] - m_bounds[2]));
    m_boundingRadius = r;
    // Bounds shrunk to a point would make the near and far planes coincide and divide by zero; the
    // previous projection stays.
    if (r == 0.0)
        return;
    m_aspectX = m_aspectY = 1.0;
    if (w > h)
        m_aspectX = double(w) / h;
    else
        m_aspectY = double(h) / w;
    const double nearPlane = (m_distanceFactor + 0.5) * 2 * r;
    const double farPlane = nearPlane + 2 * r;
    const double x = r * m_aspectX / m_scale;
    const double y = r * m_aspectY / m_scale;
    // Set before the context is asked for, so modelViewProjectionMatrix also works without one.
    // With a context, OpenGL's own matrix replaces it below.
    m_projectionMatrix = frustum(-x, x, -y, y, nearPlane, farPlane);
    if (!makeGLCurrent())
        return;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-x, x, -y, y, nearPlane, farPlane);
    double fromGL[16];
    glGetDoublev(GL_PROJECTION_MATRIX, fromGL);
    m_projectionMatrix = transposed(Matrix4d(fromGL));
    glMatrixMode(GL_MODELVIEW);
}

// Folds a transform given in eye coordinates into the model matrix. The view matrix stays, and the
// new V * M equals eye * V * M because V cancels its inverse.
void MeshView::applyEyeTransform(const Matrix4d &eye)
{
    m_modelMatrix = m_viewMatrix.inverted() * eye * m_viewMatrix * m_modelMatrix;
}

// The clipping box's centre wins while clipping is on, then the rotation point if it is finite,
// and last the centre of the fitted bounds.
QVector3D MeshView::rotationPivot() const
{
    if (isClippingEnabled())
        return boxCenter();
    if (std::isfinite(m_rotationPoint.x()) && std::isfinite(m_rotationPoint.y()) && std::isfinite(m_rotationPoint.z()))
        return m_rotationPoint;
    return QVector3D(float((m_bounds[0] + m_bounds[3]) / 2), float((m_bounds[1] + m_bounds[4]) / 2),
                     float((m_bounds[2] + m_bounds[5]) / 2));
}

void MeshView::setRotationMatrix(const double *rows)
{
    m_modelMatrix = Matrix4d(rows);
    emit modelRotated();
}

void MeshView::resetRotation()
{
    m_modelMatrix = Matrix4d();
    emit modelRotated();
}

void MeshView::setScale(double scale)
{
    if (scale == m_scale)
        return;
    m_scale = scale;
    updateProjection(width(), height());
    update();
}

void MeshView::unprojectRay(const QPointF &point, QVector3D &nearPoint, QVector3D &farPoint)
{
    if (!makeGLCurrent())
        return;
    double projection[16];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    const Matrix4d modelView = transposed(m_viewMatrix * m_modelMatrix);
    double x, y, z;
    // Window y grows upwards, so y = 100 in a 600 pixel viewport is passed as 500. Depth 0 is the
    // near plane and 1 the far plane.
    gluUnProject(point.x(), viewport[3] - point.y(), 0.0, modelView.data(), projection, viewport, &x, &y, &z);
    nearPoint = QVector3D(float(x), float(y), float(z));
    gluUnProject(point.x(), viewport[3] - point.y(), 1.0, modelView.data(), projection, viewport, &x, &y, &z);
    farPoint = QVector3D(float(x), float(y), float(z));
}

// Refreshes the pivot but not the camera, which stays as last fitted. Without a rotation point the
// centre of the mesh bounds serves, and without those the old pivot stays.
void MeshView::onTreeItemMeshChanged(MeshTreeItem *item)
{
    if (m_treeItem) {
        const QVector3D point = m_treeItem->rotationPoint();
        double meshBounds[6];
        if (std::isfinite(point.x()) && std::isfinite(point.y()) && std::isfinite(point.z()))
            m_rotationPoint = point;
        else if (MeshTreeItem::treeBounds(m_treeItem.data(), meshBounds, true))
            m_rotationPoint = QVector3D(float((meshBounds[0] + meshBounds[3]) / 2), float((meshBounds[1] + meshBounds[4]) / 2),
                                        float((meshBounds[2] + meshBounds[5]) / 2));
    }
    if (isClippingEnabled() && item && item->meshModel() && item->viewModel()->drawnMesh())
        updateSectionMeshes();
    update();
}

void MeshView::updateSectionMeshes()
{
    if (!m_treeItem)
        return;
    double points[18];
    double normals[18];
    for (int i = 0; i < 6; ++i) {
        const double *p = m_clipPlanes[i];
        // Takes out the 0.001 that setClippingPlane added. For the plane (1, 0, 0, 5) the stored
        // offset is -4.999, so OpenGL keeps x >= 4.999 while the section is cut at x = 5 and is
        // not clipped away itself. The point d * p lies on the plane only if the normal has length
        // 1.
        const double d = 0.001 - p[3];
        for (int k = 0; k < 3; ++k) {
            normals[3 * i + k] = -p[k];
            points[3 * i + k] = d * p[k];
        }
    }
    for (MeshTreeItem *item = m_treeItem.data(); item; item = item->nextItem()) {
        const QSharedPointer<MeshModel> model = item->meshModel();
        if (!model || model->kind() != MeshModel::Tetrahedra || !model->tetraMesh())
            continue;
        QSharedPointer<TriangleMesh> section =
            sharedTriangleMesh(buildTetraMeshSectionMesh(model->tetraMesh().data(), points, normals, 6));
        if (section)
            markDegenerateTriangles(section.data());
        item->viewModel()->setMeshes(section, {});
    }
}

bool MeshView::modelMatrix(Matrix4d &matrix) const
{
    matrix = m_modelMatrix;
    return true;
}

void MeshView::modelViewMatrix(Matrix4d &matrix) const
{
    matrix = m_viewMatrix * m_modelMatrix;
}

void MeshView::modelViewProjectionMatrix(Matrix4d &matrix) const
{
    Matrix4d modelView;
    modelViewMatrix(modelView);
    matrix = m_projectionMatrix * modelView;
}

// Device y grows upwards and widget y downwards: in an 800 by 600 widget (-1, 1) becomes (0, 0)
// and (0, 0) becomes (400, 300).
QPointF MeshView::toWidgetPoint(const QPointF &ndc) const
{
    return QPointF((ndc.x() + 1) * 0.5 * width(), height() - (ndc.y() + 1) * 0.5 * height());
}

QPointF MeshView::toNormalizedPoint(const QPointF &pixel) const
{
    return QPointF(2 * pixel.x() / width() - 1, 2 * (height() - pixel.y()) / height() - 1);
}

QPointF MeshView::rotationFromMouseDelta(const QPointF &delta) const
{
    return QPointF(-0.3 * delta.y(), -0.3 * delta.x());
}

QPointF MeshView::shiftFromMouseDelta(const QPointF &delta) const
{
    return QPointF(delta.x() * 2 * m_boundingRadius / (width() * m_scale),
                   -delta.y() * 2 * m_boundingRadius / (height() * m_scale));
}

// Replaces the old rotation instead of adding to it. Only the shift the old matrix gave the pivot
// survives, applied before the new rotation: a pivot (1, 0, 0) shown at (4, 0, 0) gives the shift
// (3, 0, 0).
void MeshView::rotateModel(const Matrix4d &rotation)
{
    const QVector3D p = rotationPivot();
    const QVector3D moved = m_modelMatrix.map(p);
    const QVector3D d = moved - p;
    m_modelMatrix = rotation * Matrix4d::translation(d.x(), d.y(), d.z());
    emit modelRotated();
}

void MeshView::rotateByAngles(double ax, double ay)
{
    const QVector3D p = rotationPivot();
    const double pivot[4] = { p.x(), p.y(), p.z(), 1.0 };
    // The pivot in eye coordinates. Moving it to the origin, turning and moving back keeps it in
    // place, and the turn is about the screen's axes, not the model's.
    double q[4];
    (m_viewMatrix * m_modelMatrix).mapPoint(pivot, q);
    const Matrix4d m = Matrix4d::translation(q[0], q[1], q[2]) * rotationX(ax) * rotationY(ay)
                       * Matrix4d::translation(-q[0], -q[1], -q[2]);
    applyEyeTransform(m);
    emit modelRotated();
}

void MeshView::updateView()
{
    update();
}

// The box matrix takes the unit cube to the fitted bounds: for x from -10 to 30 it holds the size
// 40 and the shift -10, so 0 maps to -10 and 1 to 30.
void MeshView::resetClippingBoxGeometry()
{
    Matrix4d box;
    double *b = box.data();
    b[0] = m_bounds[3] - m_bounds[0];
    b[5] = m_bounds[4] - m_bounds[1];
    b[10] = m_bounds[5] - m_bounds[2];
    b[3] = m_bounds[0];
    b[7] = m_bounds[1];
    b[11] = m_bounds[2];
    setBoxMatrix(box);
    setBoxCenter((m_bounds[0] + m_bounds[3]) / 2, (m_bounds[1] + m_bounds[4]) / 2, (m_bounds[2] + m_bounds[5]) / 2);
}

void MeshView::createClippingPlanes()
{
    for (int i = 0; i < 6; ++i)
        setClipPlaneId(i, i);
    setClippingEnabled(true);
    update();
}

void MeshView::setClippingPlane(int i, double a, double b, double c, double d)
{
    if (i < 0 || i >= 6)
        return;
    m_clipPlanes[i][0] = a;
    m_clipPlanes[i][1] = b;
    m_clipPlanes[i][2] = c;
    m_clipPlanes[i][3] = 0.001 - d;
}

void MeshView::beginInteraction()
{
    // Planes not yet in force would cut everything away.
    if (isClippingEnabled())
        updateSectionMeshes();
    // repaint() paints at once, so a call from a tool running inside paintGL would start a second
    // paint within the first.
    if (!m_painting)
        repaint();
}

void MeshView::endInteraction()
{
}

void MeshView::repaintView()
{
    update();
}

bool MeshView::fitToModel(double box[6])
{
    if (!m_treeItem)
        return false;
    return MeshTreeItem::treeBounds(m_treeItem.data(), box, true);
}

bool MeshView::event(QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return QGLWidget::event(event);
    makeGLCurrent();
    QHelpEvent *help = static_cast<QHelpEvent *>(event);
    for (int i = 0; i < paintToolCount(); ++i)
        if (paintTool(i)->toolTipEvent(help))
            return true;
    QToolTip::hideText();
    event->ignore();
    return true;
}

void MeshView::mousePressEvent(QMouseEvent *event)
{
    // Kept whether or not a tool takes the press, because mouseMoveEvent tests these bits and
    // measures its delta from this position.
    m_pressedButtons |= event->button();
    m_lastMousePos = event->pos();
    BaseControllerTool *tool = m_form ? m_form->activeTool() : nullptr;
    if (tool) {
        makeGLCurrent();
        if (tool->mousePressEvent(this, event))
            update();
    }
}

void MeshView::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressedButtons &= ~int(event->button());
    BaseControllerTool *tool = m_form ? m_form->activeTool() : nullptr;
    if (tool) {
        makeGLCurrent();
        if (tool->mouseReleaseEvent(this, event))
            update();
    }
}

// Qt's default passes a double click on to mousePressEvent; with this empty body the second press
// reaches no tool and sets no button bit.
void MeshView::mouseDoubleClickEvent(QMouseEvent *)
{
}

void MeshView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint delta = event->pos() - m_lastMousePos;
    BaseControllerTool *tool = m_form ? m_form->activeTool() : nullptr;
    if (tool) {
        makeGLCurrent();
        if (tool->mouseMoveEvent(this, event)) {
            update();
            return;
        }
    }
    if (!(m_pressedButtons & Qt::MiddleButton) || width() <= 0 || height() <= 0)
        return;
    makeGLCurrent();
    m_lastMousePos = event->pos();
    if (event->modifiers() & Qt::ShiftModifier) {
        // Makes a pixel equally long both ways on the near plane: radius 50, scale 1 and 800 by
        // 400 pixels give 200 / 800 and 100 / 400, both 0.25.
        const double f = 2 * m_boundingRadius / m_scale;
        applyEyeTransform(Matrix4d::translation(delta.x() * f * m_aspectX / width(),
                                                -delta.y() * f * m_aspectY / height(), 0.0));
    } else if (event->modifiers() & Qt::ControlModifier) {
        // Exponential, so the scale stays positive and equal drags have equal effect: a quarter of
        // the height upwards doubles it, the whole height gives 16 times.
        m_scale *= std::pow(2.0, -4.0 * delta.y() / height());
        updateProjection(width(), height());
        emit scaleChanged(m_scale);
    } else {
        rotateByAngles(-3.1415926 * delta.y() / height(), -3.1415926 * delta.x() / width());
    }
    update();
}

void MeshView::keyPressEvent(QKeyEvent *event)
{
    BaseControllerTool *tool = m_form ? m_form->activeTool() : nullptr;
    if (tool && tool->keyPressEvent(this, event)) {
        update();
        return;
    }
    QGLWidget::keyPressEvent(event);
}

// Searches the model's own mesh, not a section drawn in its place. Without a model, mesh or
// context the triangle stays -1.
MeshView::Pick MeshView::pickItem(MeshTreeItem *item, const QPointF &point, const FaceFlagFilter &filter,
                                  bool unclippedOnly)
{
    Pick best;
    const QSharedPointer<MeshModel> model = item ? item->meshModel() : QSharedPointer<MeshModel>();
    if (!model || !model->mesh() || !makeGLCurrent())
        return best;
    QVector3D nearPoint, farPoint;
    unprojectRay(point, nearPoint, farPoint);
    // The ray in the item's own coordinates.
    const Matrix4d toItem = item->globalMatrix().inverted();
    const QVector3D a = toItem.map(nearPoint);
    const QVector3D b = toItem.map(farPoint);
    const double p1[3] = { a.x(), a.y(), a.z() };
    const double p2[3] = { b.x(), b.y(), b.z() };
    double projection[16];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    const Matrix4d modelView = transposed(m_viewMatrix * m_modelMatrix);
    const TriangleMesh *mesh = model->mesh().data();
    for (const MeshHit &hit : model->pick(p1, p2)) {
        if (hit.face < 0 || hit.face >= mesh->faceCount || !filter.accepts(uint32_t(mesh->faces[hit.face].flags)))
            continue;
        const QVector3D local(float(p1[0] + hit.t * (p2[0] - p1[0])), float(p1[1] + hit.t * (p2[1] - p1[1])),
                              float(p1[2] + hit.t * (p2[2] - p1[2])));
        const QVector3D inTree = item->globalMatrix().map(local);
        if (unclippedOnly && isClipped(inTree))
            continue;
        double x, y, z;
        if (!gluProject(inTree.x(), inTree.y(), inTree.z(), modelView.data(), projection, viewport, &x, &y, &z))
            continue;
        // The first hit counts whatever its depth, because best.depth starts at 0 and no later
        // depth could beat that.
        if (best.triangle < 0 || z < best.depth) {
            best.point = inTree;
            best.triangle = hit.face;
            best.depth = z;
            best.item = item;
        }
    }
    return best;
}

MeshView::Pick MeshView::pickTree(const QPointF &point, const FaceFlagFilter &filter, bool unclippedOnly)
{
    Pick best;
    // A hidden item is skipped alone and its children are still tried, matching drawTreeItem.
    // Window depth makes hits in differently scaled items comparable.
    for (MeshTreeItem *item = m_treeItem.data(); item; item = item->nextItem()) {
        if (!item->viewModel()->isVisible())
            continue;
        const Pick hit = pickItem(item, point, filter, unclippedOnly);
        if (hit.triangle >= 0 && (best.triangle < 0 || hit.depth < best.depth))
            best = hit;
    }
    return best;
}

MeshTreeItem *MeshView::findItem(const MeshModel *model) const
{
    // Without the null test, an item that has no model would match a null argument.
    for (MeshTreeItem *item = m_treeItem.data(); item; item = item->nextItem())
        if (model && item->meshModel().data() == model)
            return item;
    return nullptr;
}
