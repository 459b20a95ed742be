#pragma once

#include "ToolAction.h"

class ClippingBoxTool;
class QMenu;

// The clipping box tool's tool-bar entry; its button drops down the box commands.
class ClippingBoxToolAction : public ToolAction
{
    Q_OBJECT

public:
    ClippingBoxToolAction(ClippingBoxTool *tool, Form *form);
    ~ClippingBoxToolAction() override;

    QMenu *commandMenu() const { return m_menu; }

private:
    QMenu *m_menu = nullptr;
};
