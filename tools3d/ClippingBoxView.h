#pragma once

#include "Base3DView.h"
#include "BaseToolView.h"
#include "Matrix4d.h"

#include <QVector3D>

// A 3-D view that hosts paint tools and clips its object with an oriented box:
// the box matrix maps the unit cube into model space, and each of the cube's
// six faces is one clip plane of the view's renderer.
class ClippingBoxView : public Base3DView, public BaseToolView
{
public:
    ClippingBoxView();
    ~ClippingBoxView() override;

    // Makes the unit box cover the whole model and centres boxCenter in it.
    virtual void resetClippingBoxGeometry() = 0;
    // Creates the renderer's six planes and fills clipPlaneIds.
    virtual void createClippingPlanes() = 0;
    // Plane i keeps the points with a*x + b*y + c*z >= d (the inside of the box).
    virtual void setClippingPlane(int i, double a, double b, double c, double d) = 0;
    virtual void beginInteraction() = 0;
    virtual void endInteraction() = 0;
    virtual void repaintView() = 0;
    // The model-space bounds of what is visible: min x, y, z, then max x, y, z;
    // false when nothing is.
    virtual bool fitToModel(double box[6]) = 0;
    virtual void resetClippingBox();

    void boxMatrix(Matrix4d &matrix) const { matrix = m_boxMatrix; }
    void setBoxMatrix(const Matrix4d &matrix) { m_boxMatrix = matrix; }
    bool isClippingEnabled() const { return m_clippingEnabled; }
    // Narrowed to single precision.
    void setBoxCenter(double x, double y, double z);
    QVector3D boxCenter() const { return m_boxCenter; }

    // The six planes from the box matrix. A box that cannot be inverted has
    // no inside: the planes in force stay as they are.
    void applyClippingBox();
    // Whether a model point is cut away; the faces count as inside.
    bool isClipped(const QVector3D &point) const;

protected:
    void setClippingEnabled(bool enabled) { m_clippingEnabled = enabled; }
    int clipPlaneId(int i) const { return m_clipPlaneIds[i]; }
    void setClipPlaneId(int i, int id) { m_clipPlaneIds[i] = id; }

private:
    Matrix4d m_boxMatrix;
    int m_clipPlaneIds[6] = { 0, 0, 0, 0, 0, 0 };
    bool m_clippingEnabled = false;
    QVector3D m_boxCenter;
};
