// The painting half of the mesh view: GL state, the frame, the tree walk, the
// two layers of a view model and the paint tools' 2-D layer.
#include "MeshView.h"

#include "BasePaintTool.h"
#include "MeshModel.h"
#include "MeshTreeItem.h"
#include "MeshViewModel.h"

#include "trianglemesh.h"

#include <QPainter>

#include <GL/glu.h>

#include <algorithm>
#include <cmath>

namespace {

Matrix4d transposedOf(const Matrix4d &m)
{
    Matrix4d t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t.data()[4 * c + r] = m.data()[4 * r + c];
    return t;
}

// Tries 2^0 to 2^30, the largest power an int holds: 800 gives 1024, 1024 stays, 0 or less gives
// 1, and a side above 2^30 gives 0.
int nextPowerOfTwo(int side)
{
    for (int k = 0; k < 31; ++k)
        if ((1 << k) >= side)
            return 1 << k;
    return 0;
}

// Red sits in the lowest byte and alpha in the highest: 0x80ff0000 is full blue with alpha 128.
void setPackedColor(uint32_t c)
{
    glColor4ub(GLubyte(c & 0xff), GLubyte((c >> 8) & 0xff), GLubyte((c >> 16) & 0xff), GLubyte(c >> 24));
}

// A frame at a point whose z axis runs along the unit direction d.
void pushFrame(const double *at, const double *d, bool leastAligned)
{
    // The reference must not be parallel to d, or the cross product vanishes. With leastAligned, x
    // replaces y as soon as d leans more to y than to x; otherwise only when d is within 0.001 of
    // the y axis.
    double ref[3] = { 0, 1, 0 };
    if (leastAligned) {
        if (std::fabs(d[0]) < std::fabs(d[1]))
            ref[0] = 1, ref[1] = 0;
    } else if (std::fabs(1.0 - std::fabs(d[1])) < 0.001) {
        ref[0] = 1, ref[1] = 0;
    }
    // x is ref cross d and, further down, y is d cross x, which makes the frame right-handed: d =
    // (0, 0, 1) with ref = (0, 1, 0) gives x = (1, 0, 0) and y = (0, 1, 0).
    double x[3] = { ref[1] * d[2] - ref[2] * d[1], ref[2] * d[0] - ref[0] * d[2], ref[0] * d[1] - ref[1] * d[0] };
    const double lx = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    for (double &v : x)
        v = lx > 0 ? v / lx : 0;
    double y[3] = { d[1] * x[2] - d[2] * x[1], d[2] * x[0] - d[0] * x[2], d[0] * x[1] - d[1] * x[0] };
    const double ly = std::sqrt(y[0] * y[0] + y[1] * y[1] + y[2] * y[2]);
    for (double &v : y)
        v = ly > 0 ? v / ly : 0;
    // Column-major: the frame's axes are the columns.
    const double m[16] = { x[0], x[1], x[2], 0, y[0], y[1], y[2], 0, d[0], d[1], d[2], 0, at[0], at[1], at[2], 1 };
    glMatrixMode(GL_MODELVIEW);
    // The frame stays on the stack until the caller pops it. d is used as its z axis unchanged, so
    // a length other than 1 would stretch the drawing.
    glPushMatrix();
    glMultMatrixd(m);
}

} // namespace

QSize MeshView::overlaySizeFor(int width, int height)
{
    return QSize(nextPowerOfTwo(width), nextPowerOfTwo(height));
}

void MeshView::initializeGL()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glShadeModel(GL_SMOOTH);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_NORMALIZE);
    glEnable(GL_LIGHT0);
    const GLfloat position[4] = { 0, 0, 1, 0 };
    const GLfloat ambient[4] = { 0, 0, 0, 1 };
    const GLfloat diffuse[4] = { 0.7f, 0.7f, 0.7f, 1 };
    const GLfloat specular[4] = { 0.3f, 0.3f, 0.3f, 1 };
    // OpenGL transforms a light position by the modelview matrix current at the call. That is the
    // identity here, so the light stays fixed to the eye, and w = 0 makes it directional.
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    updateProjection(width(), height());
    glViewport(0, 0, width(), height());
}

void MeshView::resizeGL(int w, int h)
{
    updateProjection(w, h);
    glViewport(0, 0, w, h);
    // The image can be larger than the widget, 1024 by 1024 for 800 by 600. It is drawn pixel for
    // pixel, so the excess falls outside the viewport.
    const QSize size = overlaySizeFor(w, h);
    m_overlayImage = QImage(size, QImage::Format_ARGB32);
}

void MeshView::paintGL()
{
    m_painting = true;
    glClearColor(float(m_backgroundColor.redF()), float(m_backgroundColor.greenF()), float(m_backgroundColor.blueF()),
                 float(m_backgroundColor.alphaF()));
    // glClear obeys the stencil mask, so the low eight bits are opened first; otherwise old
    // stencil values could survive the clear.
    glStencilMask(255);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_LIGHTING);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);

    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadMatrixd(transposedOf(m_viewMatrix * m_modelMatrix).data());
    for (int i = 0; i < 6; ++i) {
        if (isClippingEnabled()) {
            glEnable(GLenum(GL_CLIP_PLANE0 + i));
            // OpenGL converts the plane with the modelview matrix current at this call. It must
            // therefore follow the load above, which makes the planes count in the tree's
            // coordinates.
            glClipPlane(GLenum(GL_CLIP_PLANE0 + i), m_clipPlanes[i]);
        } else {
            glDisable(GLenum(GL_CLIP_PLANE0 + i));
        }
    }
    glDisable(GL_STENCIL_TEST);

    // Every paint tool draws at order 0: list order.
    for (int i = 0; i < paintToolCount(); ++i)
        paintTool(i)->drawGL(nullptr, nullptr);

    if (m_treeItem && !m_noBounds) {
        glMatrixMode(GL_MODELVIEW);
        drawTreeItem(m_treeItem.data());
    }

    if (m_overlayImage.isNull())
        m_overlayImage = QImage(overlaySizeFor(width(), height()), QImage::Format_ARGB32);
    if (!m_overlayImage.isNull()) {
        m_overlayImage.fill(0);
        bool drawn = false;
        QPainter painter(&m_overlayImage);
        // draw() stands to the left of the || so that each tool runs even after an earlier one has
        // reported a drawing.
        for (int i = 0; i < paintToolCount(); ++i)
            drawn = paintTool(i)->draw(nullptr, &painter) || drawn;
        // The painter has to let go of the image before it is turned into a texture.
        painter.end();
        if (drawn)
            drawOverlayImage(QPoint(0, 0), m_overlayImage);
    }

    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    m_painting = false;
}

// An item's global matrix already includes its parents', so it is popped before the children are
// drawn instead of nesting. An invisible item is skipped alone; its children are still visited.
void MeshView::drawTreeItem(MeshTreeItem *item)
{
    if (!item)
        return;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glMultMatrixd(transposedOf(item->globalMatrix()).data());
    MeshViewModel *vm = item->viewModel();
    if (vm->isVisible() && vm->meshModel())
        drawViewModel(vm, vm->drawFlags());
    glPopMatrix();
    for (int i = 0; i < item->childCount(); ++i)
        drawTreeItem(item->child(i));
}

void MeshView::drawViewModel(MeshViewModel *vm, int flags)
{
    const QSharedPointer<TriangleMesh> mesh = vm->drawnMesh();
    if (!mesh || !vm->isVisible())
        return;
    const QSharedPointer<MeshModel> model = vm->meshModel();
    // Triangle models show and light both sides. For other kinds back faces are culled, so
    // lighting the front is enough.
    const bool triangles = model && model->kind() == MeshModel::Triangles;
    if (triangles)
        glDisable(GL_CULL_FACE);
    else
        glEnable(GL_CULL_FACE);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, triangles ? 1 : 0);
    const GLsizei stride = GLsizei(sizeof(MeshVertex));

    if (flags & MeshViewModel::DrawLines) {
        const QSharedPointer<TriangleMesh> edges = vm->edgeMesh();
        glDisable(GL_POLYGON_OFFSET_FILL);
        const QColor line = vm->lineColor();
        glColor3ub(GLubyte(line.red()), GLubyte(line.green()), GLubyte(line.blue()));
        glDisable(GL_LIGHTING);
        if (edges && edges->vertexCount > 0 && vm->lineCount() > 0) {
            glEnableClientState(GL_VERTEX_ARRAY);
            glEnableClientState(GL_NORMAL_ARRAY);
            glVertexPointer(3, GL_DOUBLE, stride, edges->vertices[0].position);
            glNormalPointer(GL_DOUBLE, stride, edges->vertices[0].normal);
            glDrawElements(GL_LINES, vm->lineIndexCount(), GL_UNSIGNED_INT, vm->lineIndices());
        }
        glEnable(GL_LIGHTING);
    }
    if (!(flags & MeshViewModel::DrawFill)) {
        // glPushAttrib does not cover client arrays, so they are switched off by hand here and
        // again at the end of the fill layer.
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisableClientState(GL_VERTEX_ARRAY);
        return;
    }

    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Pushes the fill slightly back in depth, so that it does not cover lines lying on the same
    // surface.
    glPolygonOffset(1.0f, 1.0f);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, vm->shininess());
    const float s = vm->specular();
    const GLfloat specular[4] = { s, s, s, 1.0f };
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    const QColor fill = vm->color();
    const uint32_t packedFill = MeshViewModel::packColor(fill);
    glColor3ub(GLubyte(fill.red()), GLubyte(fill.green()), GLubyte(fill.blue()));
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    // glColorPointer keeps only an address, so the vertex colours must stay alive until the draw
    // calls are done.
    const std::vector<uint32_t> vc = vm->vertexColors();
    const std::vector<uint32_t> fc = vm->faceColors();

    if (vm->needsDepthOrder()) {
        double fromGL[16];
        glGetDoublev(GL_MODELVIEW_MATRIX, fromGL);
        // OpenGL's column-major array read row-major is the transpose already.
        const Matrix4d eyeToModel = transposedOf(Matrix4d(fromGL)).inverted();
        // The last column of the inverse is the origin of eye space, the eye itself, in the item's
        // coordinates: if the modelview matrix only shifts by (0, 0, -300), the eye is at (0, 0,
        // 300).
        const double *e = eyeToModel.data();
        if (vm->orderForEye(e[3], e[7], e[11]) && vm->orderedPositions() && vm->orderedNormals()) {
            const int count = vm->orderedTriangleCount();
            const unsigned int *indices = vm->orderedIndices();
            const unsigned int *sources = vm->orderedPolygonIds();
            const double *positions = vm->orderedPositions();
            const double *normals = vm->orderedNormals();
            // The per-vertex colours index the drawn mesh's vertices; ordered
            // points beyond them get none.
            unsigned int maxIndex = 0;
            for (int i = 0; i < 3 * count; ++i)
                maxIndex = std::max(maxIndex, indices[i]);
            // A single index too large turns vertex colours off for the whole draw: with 100
            // colours, a largest index of 99 passes and 100 does not.
            const bool useVc = !vc.empty() && maxIndex < vc.size();
            glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glDisable(GL_CULL_FACE);
            glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
            setPackedColor(packedFill);
            glVertexPointer(3, GL_DOUBLE, 24, positions);
            glNormalPointer(GL_DOUBLE, 24, normals);
            if (!fc.empty()) {
                glBegin(GL_TRIANGLES);
                for (int t = 0; t < count; ++t) {
                    // Sorting changes the triangle order, so sources leads back to the polygon
                    // whose colour applies. 0 means no colour of its own, as do ids beyond fc; a
                    // non-zero colour with alpha 0, such as 0x000000ff, hides the triangle.
                    const uint32_t colour = sources[t] < fc.size() ? fc[sources[t]] : 0u;
                    if (colour != 0 && (colour >> 24) == 0)
                        continue;
                    // A face colour goes before vertex colours, and those before the fill. The
                    // fill is set again because an earlier triangle may have changed the current
                    // colour.
                    if (colour != 0)
                        setPackedColor(colour);
                    else if (!useVc)
                        setPackedColor(packedFill);
                    for (int k = 0; k < 3; ++k) {
                        const unsigned int v = indices[3 * t + k];
                        if (colour == 0 && useVc)
                            setPackedColor(vc[v]);
                        glNormal3dv(normals + 3 * v);
                        glVertex3dv(positions + 3 * v);
                    }
                }
                glEnd();
            } else {
                if (useVc) {
                    glEnableClientState(GL_COLOR_ARRAY);
                    glColorPointer(4, GL_UNSIGNED_BYTE, 0, vc.data());
                }
                glDrawElements(GL_TRIANGLES, 3 * count, GL_UNSIGNED_INT, indices);
                glDisableClientState(GL_COLOR_ARRAY);
            }
            glPopAttrib();
        }
    } else {
        const bool useVc = !vc.empty() && vc.size() >= size_t(mesh->vertexCount);
        if (fc.empty()) {
            if (mesh->vertexCount > 0 && vm->triangleCount() > 0) {
                glVertexPointer(3, GL_DOUBLE, stride, mesh->vertices[0].position);
                glNormalPointer(GL_DOUBLE, stride, mesh->vertices[0].normal);
                if (useVc) {
                    glEnableClientState(GL_COLOR_ARRAY);
                    glColorPointer(4, GL_UNSIGNED_BYTE, 0, vc.data());
                }
                glDrawElements(GL_TRIANGLES, vm->triangleIndexCount(), GL_UNSIGNED_INT, vm->triangleIndices());
                glDisableClientState(GL_COLOR_ARRAY);
            }
            // These triangles bring their own points and normals, three per triangle and without
            // indices, so both pointers are set anew.
            if (vm->flatTriangleCount() > 0) {
                glVertexPointer(3, GL_DOUBLE, 24, vm->flatPositions());
                glNormalPointer(GL_DOUBLE, 24, vm->flatNormals());
                glDrawArrays(GL_TRIANGLES, 0, 3 * vm->flatTriangleCount());
            }
        } else {
            glBegin(GL_TRIANGLES);
            const int32_t faces = std::min<int32_t>(mesh->faceCount, int32_t(fc.size()));
            for (int32_t f = 0; f < faces; ++f) {
                const MeshFace &face = mesh->faces[f];
                if (face.flags & MeshFaceDeleted)
                    continue;
                const uint32_t colour = fc[size_t(f)];
                if (colour != 0)
                    setPackedColor(colour);
                else if (!useVc)
                    // A default face after a coloured one keeps the fill colour.
                    glColor3ub(GLubyte(fill.red()), GLubyte(fill.green()), GLubyte(fill.blue()));
                for (int k = 0; k < 3; ++k) {
                    const MeshVertex &vertex = mesh->vertices[face.v[k]];
                    if (colour == 0 && useVc)
                        setPackedColor(vc[size_t(face.v[k])]);
                    glNormal3dv(vertex.normal);
                    glVertex3dv(vertex.position);
                }
            }
            glEnd();
        }
    }
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

void MeshView::beginOverlay(const QPoint &point)
{
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    // Saves the colour, the enable switches and the blend and alpha functions. endOverlay undoes
    // this and the two matrix pushes, so the calls must come in pairs.
    glPushAttrib(GL_CURRENT_BIT | GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT);
    for (int i = 0; i < 6; ++i)
        glDisable(GLenum(GL_CLIP_PLANE0 + i));
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_ALPHA_TEST);
    // The overlay lies at window depth 0, in front of the scene. Dropping fully transparent pixels
    // keeps them from writing that depth.
    glAlphaFunc(GL_GREATER, 0.0f);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHTING);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, viewport[2], 0, viewport[3], 0, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // From here one unit is one pixel, with the origin at the point: y = 100 in a 600 pixel
    // viewport becomes 500, and y still grows upwards, so negative values run down the widget.
    glTranslated(point.x() - viewport[0], viewport[1] + viewport[3] - point.y(), 0);
}

void MeshView::drawOverlayImage(const QPoint &point, const QImage &image)
{
    beginOverlay(point);
    // The conversion also flips the rows, since OpenGL starts at the bottom; hence texture
    // coordinate 1 goes with the top edge of the quad below.
    const QImage texture = QGLWidget::convertToGLFormat(image);
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, 4, texture.width(), texture.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 texture.constBits());
    glEnable(GL_TEXTURE_2D);
    // Shown exactly as painted: neither the last fill colour nor its alpha
    // tints the tools' drawing.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColor4f(1, 1, 1, 1);
    const double w = image.width();
    const double h = image.height();
    glBegin(GL_QUADS);
    glTexCoord2d(0, 1);
    glVertex2d(0, 0);
    glTexCoord2d(1, 1);
    glVertex2d(w, 0);
    glTexCoord2d(1, 0);
    glVertex2d(w, -h);
    glTexCoord2d(0, 0);
    glVertex2d(0, -h);
    glEnd();
    // beginOverlay does not save the texture environment, so the default mode is put back by hand.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &id);
    endOverlay();
    while (glGetError() != GL_NO_ERROR) {
    }
}

void MeshView::endOverlay()
{
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopAttrib();
}

// Draws one line per call in the coordinates of the current modelview matrix. Lighting is off so
// that the colour comes out flat, and the painter is not used.
void MeshView::drawClippingBox(QPainter *, const QColor &colour, const double *from, const double *to)
{
    glPushAttrib(GL_LIGHTING_BIT);
    glDisable(GL_LIGHTING);
    glBegin(GL_LINES);
    glColor3ub(GLubyte(colour.red()), GLubyte(colour.green()), GLubyte(colour.blue()));
    glVertex3dv(from);
    glVertex3dv(to);
    glEnd();
    glPopAttrib();
}

void MeshView::drawArrow(const double *from, const double *to, double radius, const QColor &colour)
{
    double d[3] = { to[0] - from[0], to[1] - from[1], to[2] - from[2] };
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (length <= 0)
        return;
    for (double &v : d)
        v /= length;
    GLUquadric *quadric = gluNewQuadric();
    glColor3ub(GLubyte(colour.red()), GLubyte(colour.green()), GLubyte(colour.blue()));
    pushFrame(from, d, true);
    // A disk faces +z by default. Turned inside it faces back along the arrow, which is outwards
    // both for the tail cap and for the base of the head.
    gluQuadricOrientation(quadric, GLU_INSIDE);
    gluDisk(quadric, 0, radius, 10, 1);
    gluQuadricOrientation(quadric, GLU_OUTSIDE);
    // The shaft takes 0.7 of the length and the head the rest: length 10 and radius 1 give a shaft
    // of 7 and a cone of 3 with a base radius of 1.5.
    gluCylinder(quadric, radius, radius, 0.7 * length, 10, 1);
    glTranslated(0, 0, 0.7 * length);
    gluQuadricOrientation(quadric, GLU_INSIDE);
    gluDisk(quadric, 0, 1.5 * radius, 10, 1);
    gluQuadricOrientation(quadric, GLU_OUTSIDE);
    gluCylinder(quadric, 1.5 * radius, 0, 0.3 * length, 10, 10);
    glPopMatrix();
    gluDeleteQuadric(quadric);
}

// The tube is open at both ends and takes the current colour. The direction must have length 1; a
// vector of length 2 would draw it twice as long.
void MeshView::drawCylinder(const double *start, const double *direction, double length, double radius)
{
    GLUquadric *quadric = gluNewQuadric();
    pushFrame(start, direction, false);
    gluCylinder(quadric, radius, radius, length, 20, 1);
    glPopMatrix();
    gluDeleteQuadric(quadric);
}

void MeshView::drawDisk(const double *centre, const double *direction, double radius)
{
    GLUquadric *quadric = gluNewQuadric();
    pushFrame(centre, direction, false);
    gluDisk(quadric, 0, radius, 20, 1);
    glPopMatrix();
    gluDeleteQuadric(quadric);
}

void MeshView::drawSphere(const double *centre, double radius)
{
    GLUquadric *quadric = gluNewQuadric();
    const double z[3] = { 0, 0, 1 };
    pushFrame(centre, z, false);
    gluSphere(quadric, radius, 20, 20);
    glPopMatrix();
    gluDeleteQuadric(quadric);
}

// The radius is in pixels, the unit beginOverlay sets up. The colour's alpha blends, and
// endOverlay brings back the colour used before.
void MeshView::drawOverlayDisk(const QPoint &point, double radius, const QColor &colour)
{
    beginOverlay(point);
    GLUquadric *quadric = gluNewQuadric();
    glColor4ub(GLubyte(colour.red()), GLubyte(colour.green()), GLubyte(colour.blue()), GLubyte(colour.alpha()));
    gluDisk(quadric, 0, radius, 20, 1);
    gluDeleteQuadric(quadric);
    endOverlay();
}
