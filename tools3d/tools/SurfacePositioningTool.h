#pragma once

#include "BaseControllerTool.h"

class Matrix4d;

// "Surface positioning": moves (left drag) and turns (right drag, about its
// own centre) the form's second surface against the volume, in the view's
// eye space. The tool's parent is the form, reached through
// VolumeViewerFormInterface.
class SurfacePositioningTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit SurfacePositioningTool(QObject *parent);
    ~SurfacePositioningTool() override;

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    QString name() const override;
    QIcon icon() const override;

    // Applies a transform given in the view's eye space to surface 1.
    void applySurfaceTransform(const Matrix4d &transform);
};
