#pragma once

#include "BasePaintTool.h"
#include "BaseVolumeGLPaintTool.h"

class VolumeRenderView;

// Draws the markers of every layer of its volume view. In a 3-D view the
// spheres, lines and points go to the OpenGL overlay and the painter pass
// adds only the texts and edit discs; otherwise the painter draws all.
class MarkerPaintTool : public BasePaintTool, public BaseVolumeGLPaintTool
{
    Q_OBJECT

public:
    MarkerPaintTool(QObject *parent, bool draw3D);
    ~MarkerPaintTool() override;

    QString id() const override;
    // The painter's OpenGL pass draws nothing.
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;
    bool paintGL() override;

    bool draw3D() const { return m_draw3D; }
    bool useSpheres() const { return m_useSpheres; }
    void setUseSpheres(bool useSpheres) { m_useSpheres = useSpheres; }
    bool editMode() const { return m_editMode; }
    // Redraws the view's overlay.
    void setEditMode(bool editMode);
    // Millimetres of screen.
    double pickRadius() const { return m_pickRadius; }
    // The pick radius in pixels of the view widget; 0 without one.
    double pickRadiusPixels() const;

protected:
    VolumeRenderView *renderView() const;

private:
    bool m_draw3D;
    bool m_useSpheres = true;
    bool m_editMode = false;
    double m_pickRadius = 2.0;
};
