/*
 * Makes a checkable action that asks the study list form to show or hide its search panel. perform
 * receives the new checked state, passes it to the form and does nothing when the owning form is
 * not a StudyListForm.
 */
#include "ShowHideAdvancedSearchPanelAction.h"

#include "ResourceIcons.h"
#include "StudyListForm.h"

#include <QIcon>

ShowHideAdvancedSearchPanelAction::ShowHideAdvancedSearchPanelAction(Form *form)
    : FormAction(form)
{
    setText(tr("Advanced search"));
    setToolTip(tr("Show advanced search panel"));
    setIcon(ResourceIcons::icon(QStringLiteral(":/StudyListViewerModule/images/advanced-search-32")));
    setCheckable(true);
    setChecked(false);
}

ShowHideAdvancedSearchPanelAction::~ShowHideAdvancedSearchPanelAction() = default;

Action *ShowHideAdvancedSearchPanelAction::clone() const
{
    return nullptr;
}

void ShowHideAdvancedSearchPanelAction::createSubActions()
{
}

bool ShowHideAdvancedSearchPanelAction::hasMenu() const
{
    return false;
}

void ShowHideAdvancedSearchPanelAction::perform(bool checked)
{
    auto *form = qobject_cast<StudyListForm *>(this->form());
    if (!form)
        return;
    form->showAdvancedSearchPanel(checked);
    form->update();
    // The tool tip names what the next click will do, so it is the reverse of the state just
    // applied.
    setToolTip(checked ? tr("Hide advanced search panel") : tr("Show advanced search panel"));
}
