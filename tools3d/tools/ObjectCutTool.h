#pragma once

#include "BaseControllerTool.h"

// "Cut object": a left click on the volume view removes the connected object
// under the cursor from layer 0's volume, as one step of its undo list.
class ObjectCutTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit ObjectCutTool(QObject *parent = nullptr);
    ~ObjectCutTool() override;

    QString id() const override;
    // Never consumes the press: the view goes on with its own handling.
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;
};
