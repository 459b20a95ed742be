#pragma once

#include "BasePaintTool.h"

#include <QPoint>
#include <QPointF>

#include <array>

class ClippingBoxView;
class Matrix4d;

// Draws the clipping box of its view and keeps the hover state of the
// clipping box tool; also the box geometry the tool edits with: face picking,
// hidden edges, face moves and whole-box transforms.
class ClippingBoxPaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    enum EdgeFlag { Hidden = 1, OnHoveredFace = 2 };
    enum TransformMode { Rotate = 0, Shift = 1, Scale = 2 };

    explicit ClippingBoxPaintTool(QObject *parent = nullptr);
    ~ClippingBoxPaintTool() override;

    QString id() const override;
    // The OpenGL pass puts the box in force the first time, then draws the hidden edges.
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    // The painter pass draws the visible edges.
    bool paint(const ViewportInfo &info, QPainter *painter) override;

    int hoveredFace() const { return m_hoveredFace; }
    void setHoveredFace(int face) { m_hoveredFace = face; }
    double hoverPointX() const { return m_hoverPoint[0]; }
    double hoverPointY() const { return m_hoverPoint[1]; }
    double hoverPointZ() const { return m_hoverPoint[2]; }
    void setHoverPointX(double x) { m_hoverPoint[0] = x; }
    void setHoverPointY(double y) { m_hoverPoint[1] = y; }
    void setHoverPointZ(double z) { m_hoverPoint[2] = z; }
    QPoint lastMousePos() const { return m_lastMousePos; }
    void setLastMousePos(const QPoint &pos) { m_lastMousePos = pos; }

    // The face under widget point (x, y) nearest to the eye and strictly
    // nearer than depth unless hint is -1 (below -1 counts as -1); hint comes
    // back when no face qualifies. On a hit x, y and depth become the model
    // point under the cursor. -1 without a clipping box view.
    int pickFace(double &x, double &y, double &depth, int hint) const;
    // Per edge: Hidden when an end corner is behind a face (or, with the eye
    // inside the box, in front of the eye); OnHoveredFace for the hovered face.
    std::array<int, 12> edgeFlags() const;
    void drawBox(const ViewportInfo &info, QPainter *painter, bool openGLPass);
    // The screen direction of an outward drag of the hovered face, scaled so
    // that a mouse step projected on it gives model units.
    bool faceDirectionOnScreen(QPointF &direction) const;
    // Moves the hovered face along its outward normal; it stops one model unit
    // short of the opposite face.
    void moveFace(double distance);
    // Turns, shifts or scales the whole box by a mouse step in pixels.
    void transformBox(int mode, const QPoint &delta);

private:
    ClippingBoxView *boxView() const;
    // Makes the matrix the view's box, with its centre, planes and interaction.
    static void commitBox(ClippingBoxView *view, const Matrix4d &box);

    int m_hoveredFace = -1;
    double m_hoverPoint[3] = { -1.0, -1.0, -1.0 };
    QPoint m_lastMousePos;
};
