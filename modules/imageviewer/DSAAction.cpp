/*
 * Turns digital subtraction on and off in the viewer and keeps the two offset entries of its menu
 * in step. perform reacts to the main button, the two slots to the menu entries, and the mode
 * reaches the viewer through setDsaEnabled. Checking one entry unchecks the other, whose toggled
 * signal then calls the other slot; since unchecking does not check anything in return, the
 * exchange ends there.
 */
#include "DSAAction.h"

#include "HotkeyActionSetup.h"
#include "ImageViewerForm.h"
#include "ToolAction.h"

#include <QMenu>

DSAAction::DSAAction(Form *form, bool autoAdjust, BaseControllerTool *manualTool)
    : FormAction(form)
{
    const QString text = tr("Digital Subtraction Angiography (DSA)");
    setupHotkeyAction(this, text, QStringLiteral(":/BaseImageViewerModule/images/dsa"), QStringLiteral("dsa_tool"),
                      text);
    setToolTip(text);
    setCheckable(true);
    setChecked(false);

    m_menu = new QMenu(form);
    m_autoAdjustAction = new QAction(tr("Auto adjust key image offset"), m_menu);
    m_autoAdjustAction->setCheckable(true);
    // Set before the connect below, so the initial state does not call the slot.
    m_autoAdjustAction->setChecked(autoAdjust);
    m_menu->addAction(m_autoAdjustAction);
    connect(m_autoAdjustAction, &QAction::toggled, this, &DSAAction::autoAdjustImageOffset);
    if (manualTool) {
        m_manualAdjustAction = new ToolAction(manualTool, form);
        // Subtraction starts switched off; perform enables the entry along with it.
        m_manualAdjustAction->setEnabled(false);
        m_menu->addAction(m_manualAdjustAction);
        connect(m_manualAdjustAction, &QAction::toggled, this, &DSAAction::onManualImageOffsetAction);
    }
    setMenu(m_menu);
}

DSAAction::~DSAAction() = default;

bool DSAAction::isAutoAdjust() const
{
    return m_autoAdjustAction->isChecked();
}

bool DSAAction::hasMenu() const
{
    return true;
}

QMenu *DSAAction::subMenu()
{
    return m_menu;
}

void DSAAction::perform(bool checked)
{
    auto *viewer = qobject_cast<ImageViewerForm *>(form());
    if (!viewer)
        return;
    if (m_manualAdjustAction) {
        // Unchecked before it is disabled, as disabling alone would leave it checked.
        if (!checked)
            m_manualAdjustAction->setChecked(false);
        m_manualAdjustAction->setEnabled(checked);
    }
    viewer->setDsaEnabled(checked, isAutoAdjust());
    viewer->update();
}

void DSAAction::autoAdjustImageOffset(bool adjust)
{
    auto *viewer = qobject_cast<ImageViewerForm *>(form());
    // While DSA is off the entry only records the choice for the next switch.
    if (!viewer || !isChecked())
        return;
    if (adjust && m_manualAdjustAction)
        m_manualAdjustAction->setChecked(false);
    viewer->setDsaEnabled(true, adjust);
    viewer->update();
}

void DSAAction::onManualImageOffsetAction(bool checked)
{
    if (!qobject_cast<ImageViewerForm *>(form()))
        return;
    // If it was checked, this runs autoAdjustImageOffset(false), which passes the change to the
    // viewer while DSA is on.
    if (checked)
        m_autoAdjustAction->setChecked(false);
}
