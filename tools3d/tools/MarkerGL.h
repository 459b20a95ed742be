#pragma once

#include <QColor>
#include <QVector3D>

#include <GL/glu.h>

// One marker point into the current OpenGL context, in its model-view
// coordinates: a lit sphere of radius size (20 slices, 20 stacks) with a
// quadric, else a point of 2 * size pixels. The colour's alpha is not used.
void drawGLMarker(const QVector3D &point, const QColor &colour, float size, GLUquadric *quadric);

// A segment: a line of width pixels, or with a quadric a lit cylinder of
// radius width from the first point to the second.
void drawGLMarkerSegment(const QVector3D &from, const QVector3D &to, const QColor &colour, float width,
                         GLUquadric *quadric);
