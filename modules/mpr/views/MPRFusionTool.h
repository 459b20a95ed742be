#pragma once

#include "BaseControllerTool.h"

class Matrix4d;

// Moves and turns the form's current layer over the others by hand in a
// section view: a left drag shifts it in the section's plane, a right drag
// turns it about its own centre. Each step goes into the layer transform of
// the form's series and into the layer matrix of every view of the form.
class MPRFusionTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit MPRFusionTool(QObject *parent);
    ~MPRFusionTool() override;

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    QString name() const override;
    QIcon icon() const override;

    // Composes a step given in the eye space of the current view into the
    // current layer; false when there is no section view, form, series or
    // layer to move.
    bool applyLayerDelta(const Matrix4d &delta);
};
