#pragma once

#include "FormAction.h"

class BaseControllerTool;
class QMenu;
class ToolAction;

// Switches digital subtraction on and off for the form's target views. Its
// menu offers the automatic search of the mask offset and, when the form
// hands it a tool for that, the manual shift of the mask by mouse; the two
// exclude each other.
class DSAAction : public FormAction
{
    Q_OBJECT

public:
    // Without a manual tool the menu has no manual entry.
    DSAAction(Form *form, bool autoAdjust, BaseControllerTool *manualTool = nullptr);
    ~DSAAction() override;

    bool isAutoAdjust() const;
    QAction *autoAdjustAction() const { return m_autoAdjustAction; }
    // Null without a manual tool.
    ToolAction *manualAdjustAction() const { return m_manualAdjustAction; }
    QMenu *menu() const { return m_menu; }

    bool hasMenu() const override;
    // The menu above, not one built from sub-actions.
    QMenu *subMenu() override;

public slots:
    void perform(bool checked) override;
    void autoAdjustImageOffset(bool adjust);
    void onManualImageOffsetAction(bool checked);

private:
    QMenu *m_menu = nullptr;
    QAction *m_autoAdjustAction = nullptr;
    ToolAction *m_manualAdjustAction = nullptr;
};
