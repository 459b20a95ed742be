#pragma once

#include "BasePaintTool.h"
#include "BaseVolumeGLPaintTool.h"

#include <QColor>

class VolumeViewerFormInterface;

// Draws both surfaces of the volume viewer form into the OpenGL overlay of
// its 3-D view, lit, each under its placement matrix: in the surface's own
// vertex colours, or gray for a surface without them. The surfaces are depth
// tested with the other overlay figures and clipped by the clipping box.
class MeshPaintTool : public BasePaintTool, public BaseVolumeGLPaintTool
{
    Q_OBJECT

public:
    explicit MeshPaintTool(VolumeViewerFormInterface *form);
    ~MeshPaintTool() override;

    QString id() const override;
    // Both painter passes draw nothing.
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;
    // True when any triangle was drawn.
    bool paintGL() override;

    QColor colour() const { return m_colour; }

private:
    VolumeViewerFormInterface *m_form;
    QColor m_colour = Qt::gray;
};
