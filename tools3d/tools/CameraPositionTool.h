#pragma once

#include "MPROrthoTool.h"

// "Set camera position": the orthogonal planes of the endoscopy views, whose
// crossing is where the endoscope stands. Its painters always draw.
class CameraPositionTool : public MPROrthoTool
{
    Q_OBJECT

public:
    explicit CameraPositionTool(QObject *owner = nullptr);
    ~CameraPositionTool() override;

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool keyPressEvent(BaseToolView *view, QKeyEvent *event) override;
    bool keyReleaseEvent(BaseToolView *view, QKeyEvent *event) override;
    bool wheelEvent(BaseToolView *view, QWheelEvent *event) override;
    QString name() const override;
    QIcon icon() const override;
};
