#pragma once

#include "BaseControllerTool.h"

// "Select model point": a click on the visible surface of the volume marks
// the point and moves the sections of the form's navigation panel through
// it. The tool's parent is the form, reached through VolumeViewerFormInterface.
class Point3DTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit Point3DTool(QObject *parent);
    ~Point3DTool() override;

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;
};
