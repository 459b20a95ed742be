/*
 * Draws the two surfaces of a volume viewer form with fixed-function OpenGL. The paintGL overload
 * without arguments does the work: it sets lighting and material once, then asks the form for the
 * mesh, colours and matrix of each slot and draws the triangles from client memory. The form is
 * held by a raw pointer and not deleted here, so it must outlive the tool.
 */
#include "MeshPaintTool.h"

#include "VolumeViewerFormInterface.h"
#include "surface.h"

#include <GL/gl.h>

MeshPaintTool::MeshPaintTool(VolumeViewerFormInterface *form) : BasePaintTool(nullptr), m_form(form)
{
}

MeshPaintTool::~MeshPaintTool() = default;

QString MeshPaintTool::id() const
{
    return QStringLiteral("C1E49136-7A30-400A-9E58-5C746737B37B");
}

bool MeshPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

bool MeshPaintTool::paint(const ViewportInfo &, QPainter *)
{
    return false;
}

bool MeshPaintTool::paintGL()
{
    if (!m_form)
        return false;
    // Saves the enable flags and material for the glPopAttrib below. The client array switches are
    // not part of this stack, so they are turned off by hand at the end.
    glPushAttrib(GL_ENABLE_BIT | GL_LIGHTING_BIT);
    glEnable(GL_LIGHTING);
    glEnable(GL_COLOR_MATERIAL);
    // Only the diffuse colour follows glColor and the vertex colours; the white highlight below is
    // unaffected by them.
    glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
    const GLfloat specular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 50.0f);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
    glColor3d(m_colour.redF(), m_colour.greenF(), m_colour.blueF());
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);

    qint64 total = 0;
    for (int slot = 0; slot < 2; ++slot) {
        // The shared pointer keeps the arrays alive until glDrawElements has read them.
        const QSharedPointer<IndexedSurface> mesh = m_form->surfaceMesh(slot);
        if (!mesh || !mesh->vertices || !mesh->triangles || mesh->triangleCount <= 0 || mesh->vertexCount <= 0)
            continue;
        const GLenum type = mesh->doublePrecision ? GL_DOUBLE : GL_FLOAT;
        glVertexPointer(3, type, 0, mesh->vertices);
        // A surface read from a file may come without normals yet.
        if (mesh->normals) {
            glEnableClientState(GL_NORMAL_ARRAY);
            glNormalPointer(type, 0, mesh->normals);
        } else {
            glDisableClientState(GL_NORMAL_ARRAY);
        }
        // The colours are read one per vertex: a shorter array would be read past its end.
        const QVector<quint32> colours = m_form->surfaceColors(slot);
        if (!colours.isEmpty() && colours.size() >= mesh->vertexCount) {
            glEnableClientState(GL_COLOR_ARRAY);
            glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours.constData());
        } else {
            glDisableClientState(GL_COLOR_ARRAY);
        }
        double matrix[16];
        m_form->surfaceMatrix(slot, matrix);
        // The row-major placement in the column order OpenGL takes.
        double columns[16];
        // A translation moves from elements 3, 7 and 11 to 12, 13 and 14: for r = 0, c = 3,
        // matrix[3] goes to columns[12].
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                columns[4 * c + r] = matrix[4 * r + c];
        glPushMatrix();
        glMultMatrixd(columns);
        glDrawElements(GL_TRIANGLES, 3 * mesh->triangleCount, GL_UNSIGNED_INT, mesh->triangles);
        glPopMatrix();
        total += mesh->triangleCount;
    }

    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glPopAttrib();
    return total > 0;
}
