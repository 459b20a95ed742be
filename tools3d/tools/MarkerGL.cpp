/*
 * Draws marker points and segments with immediate-mode OpenGL, flat without a quadric and lit with
 * one. The lit paths save the enable and lighting state and the matrix, place the shape and
 * restore both. The flat paths save nothing, so the point size or line width they set stays in the
 * context, as does the colour in either path.
 */
#include "MarkerGL.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace {

// Expects the enable and lighting bits pushed by the caller.
void setMarkerMaterial()
{
    glEnable(GL_LIGHTING);
    glEnable(GL_COLOR_MATERIAL);
    // With lighting on, glColor3d has no effect by itself; this makes the colour set by the caller
    // the diffuse material.
    glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
    const GLfloat specular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 50.0f);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
}

} // namespace

void drawGLMarker(const QVector3D &point, const QColor &colour, float size, GLUquadric *quadric)
{
    glColor3d(colour.redF(), colour.greenF(), colour.blueF());
    if (!quadric) {
        glPointSize(2.0f * size);
        glBegin(GL_POINTS);
        glVertex3d(point.x(), point.y(), point.z());
        glEnd();
        return;
    }
    glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT);
    setMarkerMaterial();
    glPushMatrix();
    glTranslated(point.x(), point.y(), point.z());
    gluSphere(quadric, size, 20, 20);
    glPopMatrix();
    glPopAttrib();
}

void drawGLMarkerSegment(const QVector3D &from, const QVector3D &to, const QColor &colour, float width,
                         GLUquadric *quadric)
{
    glColor3d(colour.redF(), colour.greenF(), colour.blueF());
    if (!quadric) {
        glLineWidth(width);
        glBegin(GL_LINES);
        glVertex3d(from.x(), from.y(), from.z());
        glVertex3d(to.x(), to.y(), to.z());
        glEnd();
        return;
    }
    const QVector3D d = to - from;
    const double length = double(d.length());
    // Written as a negation so that a NaN length also leaves, as there is no direction to turn to.
    if (!(length > 0.0))
        return;
    glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT);
    setMarkerMaterial();
    glPushMatrix();
    glTranslated(from.x(), from.y(), from.z());
    // The cylinder runs along z: turn z onto the segment about z x d. A
    // segment along z has no such axis; one pointing down turns half round x.
    const double angle = std::acos(std::clamp(double(d.z()) / length, -1.0, 1.0)) * 180.0 / M_PI;
    if (std::fabs(double(d.x())) > 0.0 || std::fabs(double(d.y())) > 0.0)
        glRotated(angle, -double(d.y()), double(d.x()), 0.0);
    else if (d.z() < 0.0f)
        glRotated(180.0, 1.0, 0.0, 0.0);
    gluCylinder(quadric, width, width, length, 20, 20);
    glPopMatrix();
    glPopAttrib();
}
