/*
 * Switches the viewer's ADC map on and off and keeps the value factor used for it. perform applies
 * the stored factor, and the menu entry changes it through a dialog.
 */
#include "DwiAdcAction.h"

#include "DialogRunner.h"
#include "DwiAdcValuesFactorDialog.h"
#include "HotkeyActionSetup.h"
#include "ImageViewerForm.h"

#include <QMenu>

DwiAdcAction::DwiAdcAction(Form *form, double valueFactor)
    : FormAction(form)
    , m_valueFactor(valueFactor)
{
    const QString text = tr("Apparent diffusion coefficient (ADC) map");
    setupHotkeyAction(this, text, QStringLiteral(":/BaseImageViewerModule/images/adc"), QStringLiteral("adc_tool"),
                      text);
    setToolTip(text);
    setCheckable(true);
    setChecked(false);
    m_menu = new QMenu(form);
    m_setValueFactorAction = new QAction(tr("Set values factor..."), m_menu);
    m_menu->addAction(m_setValueFactorAction);
    connect(m_setValueFactorAction, &QAction::triggered, this, &DwiAdcAction::onSetValueFactor);
    setMenu(m_menu);
}

DwiAdcAction::~DwiAdcAction() = default;

bool DwiAdcAction::hasMenu() const
{
    return true;
}

QMenu *DwiAdcAction::subMenu()
{
    return m_menu;
}

void DwiAdcAction::perform(bool checked)
{
    auto *viewer = qobject_cast<ImageViewerForm *>(form());
    if (!viewer)
        return;
    // If the viewer declines to switch on, the button is unchecked again so that it does not show
    // a mode that is off.
    if (!viewer->setAdcMode(checked, m_valueFactor) && checked)
        setChecked(false);
    viewer->update();
}

void DwiAdcAction::onSetValueFactor()
{
    auto *viewer = qobject_cast<ImageViewerForm *>(form());
    if (!viewer)
        return;
    DwiAdcValuesFactorDialog dialog(m_valueFactor, viewer);
    if (DialogRunner::exec(&dialog) != QDialog::Accepted)
        return;
    // Stored even while the map is off, for the next time perform runs; the viewer is told at once
    // only when the action is checked.
    m_valueFactor = dialog.value();
    if (isChecked()) {
        viewer->setAdcMode(true, m_valueFactor);
        viewer->update();
    }
}
