#pragma once

#include "FormAction.h"

class QMenu;

// Shows the apparent-diffusion-coefficient map of the form's target views;
// its menu sets the factor by which the map's values are scaled.
class DwiAdcAction : public FormAction
{
    Q_OBJECT

public:
    DwiAdcAction(Form *form, double valueFactor);
    ~DwiAdcAction() override;

    double valueFactor() const { return m_valueFactor; }
    QAction *setValueFactorAction() const { return m_setValueFactorAction; }
    QMenu *menu() const { return m_menu; }

    bool hasMenu() const override;
    QMenu *subMenu() override;

public slots:
    // Unchecks itself when no view took the map.
    void perform(bool checked) override;
    void onSetValueFactor();

private:
    double m_valueFactor = 1.0;
    QMenu *m_menu = nullptr;
    QAction *m_setValueFactorAction = nullptr;
};
