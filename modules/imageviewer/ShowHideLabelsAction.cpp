#include "ShowHideLabelsAction.h"

#include "HotkeyActionSetup.h"
#include "ImageViewerForm.h"

ShowHideLabelsAction::ShowHideLabelsAction(Form *form) : FormAction(form)
{
    setupHotkeyAction(this, tr("Show labels"), QStringLiteral(":/BaseImageViewerModule/images/show_labels"),
                      QStringLiteral("labels"), tr("Show labels"));
    setCheckable(true);
    setChecked(true);
}

ShowHideLabelsAction::~ShowHideLabelsAction() = default;

bool ShowHideLabelsAction::hasMenu() const
{
    return false;
}

void ShowHideLabelsAction::perform(bool)
{
    // The own flag, not the check mark, is the state: a trigger from a menu
    // copy of the command may arrive with either checked value.
    m_visible = !m_visible;
    if (auto *viewer = qobject_cast<ImageViewerForm *>(form())) {
        viewer->setLabelsVisible(m_visible);
        viewer->update();
    }
    setChecked(m_visible);
}
