#pragma once

#include "BaseControllerTool.h"

// "Cut all except object": a left click on the volume view keeps the
// connected object under the cursor with a two-voxel margin around it and
// removes the rest of layer 0's volume, as one step of its undo list.
class InvertObjectCutTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit InvertObjectCutTool(QObject *parent = nullptr);
    ~InvertObjectCutTool() override;

    QString id() const override;
    // Never consumes the press: the view goes on with its own handling.
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;
};
