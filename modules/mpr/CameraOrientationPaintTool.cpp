/*
 * Draws a camera as a small sphere with two arrows, one along its viewing direction and one along
 * its y axis. setCamera stores the pose and normalizes both axes; paintGL then builds the third
 * axis and passes a frame to drawArrow for each arrow. Drawing happens only in a MeshView, and
 * only through OpenGL.
 */
#include "CameraOrientationPaintTool.h"

#include "CameraOrientationToolId.h"
#include "Matrix4d.h"
#include "MeshView.h"

#include <GL/glu.h>

CameraOrientationPaintTool::CameraOrientationPaintTool(QObject *parent)
    : BasePaintTool(parent)
{
}

CameraOrientationPaintTool::~CameraOrientationPaintTool() = default;

QString CameraOrientationPaintTool::id() const
{
    return cameraOrientationToolId();
}

void CameraOrientationPaintTool::setCamera(const QVector3D &position, const QVector3D &direction,
                                           const QVector3D &yAxis)
{
    m_position = position;
    m_direction = direction.normalized();
    m_yAxis = yAxis.normalized();
}

bool CameraOrientationPaintTool::paint(const ViewportInfo &, QPainter *)
{
    return false;
}

bool CameraOrientationPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    if (!dynamic_cast<MeshView *>(view()))
        return false;
    // For direction (0, 0, -1) and y axis (0, 1, 0) this gives (-1, 0, 0). The two axes must not
    // be parallel, or the cross product is zero and the frames have no inverse.
    const QVector3D side = QVector3D::crossProduct(m_yAxis, m_direction);

    // The view draws its items after the tools: they find the state as they left it.
    glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT | GL_CURRENT_BIT);
    glEnable(GL_LIGHTING);
    // Lets the glColor4d calls below set the ambient and diffuse material while lighting is on.
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
    glDisable(GL_CULL_FACE);

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // Moves the origin to the camera, so the sphere and both arrows are drawn around zero.
    glTranslated(m_position.x(), m_position.y(), m_position.z());
    if (GLUquadric *quadric = gluNewQuadric()) {
        gluQuadricNormals(quadric, GLU_SMOOTH);
        gluQuadricOrientation(quadric, GLU_OUTSIDE);
        glColor4d(m_sphereColor.redF(), m_sphereColor.greenF(), m_sphereColor.blueF(), m_sphereColor.alphaF());
        gluSphere(quadric, m_sphereRadius, 10, 10);
        gluDeleteQuadric(quadric);
    }
    // The third axis is the one the arrow points along. Both calls pass the axes in cyclic order,
    // which keeps each frame right-handed.
    drawArrow(side, m_yAxis, m_direction, m_directionArrowRadius, m_directionArrowLength, m_directionArrowColor);
    drawArrow(m_direction, side, m_yAxis, m_upArrowRadius, m_upArrowLength, m_upArrowColor);
    glPopMatrix();
    glPopAttrib();
    return false;
}

void CameraOrientationPaintTool::drawArrow(const QVector3D &a, const QVector3D &b, const QVector3D &c,
                                           double radius, double length, const QColor &colour) const
{
    GLUquadric *quadric = gluNewQuadric();
    if (!quadric)
        return;
    gluQuadricNormals(quadric, GLU_SMOOTH);
    gluQuadricOrientation(quadric, GLU_OUTSIDE);
    // The rows are the frame's axes; its inverse takes local x, y, z onto them.
    const double rows[16] = {a.x(), a.y(), a.z(), 0.0, b.x(), b.y(), b.z(), 0.0,
                             c.x(), c.y(), c.z(), 0.0, 0.0,   0.0,   0.0,   1.0};
    const Matrix4d local = Matrix4d(rows).inverted();
    double columns[16];
    // OpenGL reads matrices column by column, so the row-ordered inverse is transposed while
    // copying.
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
            columns[4 * k + r] = local.data()[4 * r + k];

    glPushMatrix();
    glMultMatrixd(columns);
    glColor4d(colour.redF(), colour.greenF(), colour.blueF(), colour.alphaF());
    // GLU cylinders grow from z = 0 along +z. With length 10 and radius 1 the shaft takes 7, then
    // the cone narrows from radius 1.5 to 0 over the remaining 3.
    const double shaft = 0.7 * length;
    gluCylinder(quadric, radius, radius, shaft, 10, 1);
    glTranslated(0.0, 0.0, shaft);
    gluCylinder(quadric, 1.5 * radius, 0.0, 0.3 * length, 10, 10);
    glPopMatrix();
    gluDeleteQuadric(quadric);
}
