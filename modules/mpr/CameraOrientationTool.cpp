/*
 * Keeps a camera as a position, a viewing direction and an up axis, and changes it from mouse
 * presses on a mesh. A press becomes a ray, the ray is intersected with the mesh, and the hits
 * give either a new direction or a new position. Both go through setCamera(), which stores the
 * camera and hands it to the current paint tool; the press handler then emits cameraMoved and
 * redraws the view.
 */
#include "CameraOrientationTool.h"

#include "CameraOrientationPaintTool.h"
#include "CameraOrientationToolId.h"
#include "MeshModel.h"
#include "MeshTreeItem.h"
#include "MeshView.h"

#include "Halvex.h"

#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace {

// A cosine from unit vectors in single precision may land just outside
// [-1, 1], where acos gives a NaN camera.
double clampedAcos(double cosine)
{
    return std::acos(std::clamp(cosine, -1.0, 1.0));
}

// The rows of `rotation` applied on the left of the frame with rows s, u, d.
void turnFrame(const double *rotation, QVector3D &s, QVector3D &u, QVector3D &d)
{
    // The rotation is a 4 x 4 array stored row by row, of which only the upper 3 x 3 part is read:
    // for r = 2 the entries are 8, 9 and 10. All three results are computed from the old axes
    // before one is overwritten.
    const QVector3D rows[3] = {s, u, d};
    QVector3D turned[3];
    for (int r = 0; r < 3; ++r)
        turned[r] = float(rotation[4 * r]) * rows[0] + float(rotation[4 * r + 1]) * rows[1]
            + float(rotation[4 * r + 2]) * rows[2];
    s = turned[0];
    u = turned[1];
    d = turned[2];
}

} // namespace

CameraOrientationTool::CameraOrientationTool(QObject *parent)
    : BaseControllerTool(parent)
{
}

CameraOrientationTool::~CameraOrientationTool() = default;

QString CameraOrientationTool::id() const
{
    return cameraOrientationToolId();
}

BasePaintTool *CameraOrientationTool::createPaintTool()
{
    // A new painter starts with its own default camera, so it is given the current one before it
    // is registered.
    auto *painter = new CameraOrientationPaintTool();
    painter->setCamera(m_position, m_direction, m_yAxis);
    setCurrentPaintTool(painter);
    return painter;
}

void CameraOrientationTool::setCamera(const QVector3D &position, const QVector3D &direction,
                                      const QVector3D &yAxis)
{
    m_position = position;
    m_direction = direction.normalized();
    m_yAxis = yAxis.normalized();
    // Without a painter of this class the camera is only stored; createPaintTool() passes it on
    // later.
    if (auto *painter = qobject_cast<CameraOrientationPaintTool *>(currentPaintTool()))
        painter->setCamera(m_position, m_direction, m_yAxis);
}

void CameraOrientationTool::lookAlong(const QVector3D &n, QVector3D &direction, QVector3D &yAxis) const
{
    // The side axis has unit length only while direction and up are perpendicular unit vectors.
    // For the initial camera it is (0, 1, 0) x (0, 0, 1) = (1, 0, 0).
    QVector3D s = QVector3D::crossProduct(m_yAxis, m_direction);
    QVector3D u = m_yAxis;
    QVector3D d = m_direction;
    double rotation[16];

    // Yaw about the up axis onto the plane of n and the up axis.
    const QVector3D n1 = (n - QVector3D::dotProduct(n, u) * u).normalized();
    // The arc cosine gives 0 to pi and loses the side, which the side axis restores: from the
    // initial camera a target along +x gives pi/2, one along -x gives -pi/2.
    double alpha = clampedAcos(QVector3D::dotProduct(n1, d));
    if (QVector3D::dotProduct(n1, s) < 0.0f)
        alpha = -alpha;
    hxMatrixRotation(rotation, HXYAxis, alpha);
    turnFrame(rotation, s, u, d);

    // Pitch about the side axis onto n.
    const QVector3D n2 = (n - QVector3D::dotProduct(n, s) * s).normalized();
    // Uses the axes already turned by the yaw, so the two steps cannot be swapped.
    double beta = clampedAcos(QVector3D::dotProduct(n2, d));
    if (QVector3D::dotProduct(n2, u) < 0.0f)
        beta = -beta;
    hxMatrixRotation(rotation, HXXAxis, -beta);
    turnFrame(rotation, s, u, d);

    direction = d;
    yAxis = u;
}

bool CameraOrientationTool::mousePressEvent(BaseToolView *view, QMouseEvent *event)
{
    if (view != this->view())
        setView(view);
    auto *painter = qobject_cast<CameraOrientationPaintTool *>(currentPaintTool());
    auto *meshView = dynamic_cast<MeshView *>(view);
    if (!painter || !meshView || !meshView->treeItem() || !meshView->treeItem()->meshModel())
        return false;
    const QSharedPointer<MeshModel> model = meshView->treeItem()->meshModel();

    QVector3D a, b;
    meshView->unprojectRay(event->localPos(), a, b);
    const double p1[3] = {a.x(), a.y(), a.z()};
    const double p2[3] = {b.x(), b.y(), b.z()};

    // The right button is tested first and wins when both are held.
    if (event->buttons() & Qt::RightButton) {
        const QVector<MeshHit> hits = model->pick(p1, p2);
        if (hits.isEmpty())
            return false;
        // The nearest hit is searched for, so the order of the hits does not matter. As t runs
        // from 0 at a to 1 at b, the smallest is the first wall.
        double t = hits.first().t;
        for (const MeshHit &hit : hits)
            t = std::min(t, hit.t);
        const QVector3D wall = a + float(t) * (b - a);
        const QVector3D n = (wall - m_position).normalized();
        QVector3D direction, yAxis;
        lookAlong(n, direction, yAxis);
        setCamera(m_position, direction, yAxis);
    } else if (event->buttons() & Qt::LeftButton) {
        const QVector<MeshHit> hits = model->pick(p1, p2);
        if (hits.size() < 2)
            return false;
        const MeshHit *first = &hits.first();
        for (const MeshHit &hit : hits)
            if (hit.t < first->t)
                first = &hit;
        // The second wall must be another face, so a face reported twice is not taken for two
        // walls. With hits at 0.2 and 0.2 on one face and 0.6 on another, the camera goes to t =
        // 0.4.
        const MeshHit *second = nullptr;
        for (const MeshHit &hit : hits)
            if (hit.face != first->face && (!second || hit.t < second->t))
                second = &hit;
        if (!second)
            return false;
        const QVector3D middle = a + float(0.5 * (first->t + second->t)) * (b - a);
        setCamera(middle, m_direction, m_yAxis);
    } else {
        return false;
    }
    // setCamera() stays silent, so a move by mouse is announced here, with the normalized axes.
    emit cameraMoved(m_position, m_direction, m_yAxis);
    meshView->update();
    return true;
}

bool CameraOrientationTool::mouseReleaseEvent(BaseToolView *, QMouseEvent *)
{
    // The press does all the work, so no drag has to be ended.
    return false;
}

bool CameraOrientationTool::mouseMoveEvent(BaseToolView *, QMouseEvent *)
{
    return false;
}

bool CameraOrientationTool::keyPressEvent(BaseToolView *, QKeyEvent *)
{
    return false;
}

bool CameraOrientationTool::keyReleaseEvent(BaseToolView *, QKeyEvent *)
{
    return false;
}

bool CameraOrientationTool::wheelEvent(BaseToolView *, QWheelEvent *)
{
    return false;
}

QString CameraOrientationTool::name() const
{
    return tr("Show camera orientation");
}

QIcon CameraOrientationTool::icon() const
{
    return QIcon(QStringLiteral(":/EndoscopyViewerModule/images/camera-tool-32"));
}
