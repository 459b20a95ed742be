/*
 * Switches the owning study list form to source type 4 and presents it under the caption "Local
 * Storage"; on a form of another class it does nothing.
 */
#include "SearchLocalStorageAction.h"

#include "ResourceIcons.h"
#include "StudyListForm.h"

#include <QIcon>

namespace {
const char *const kLocalStorageIconPath = ":/StudyListViewerModule/images/database-32";
}

SearchLocalStorageAction::SearchLocalStorageAction(Form *form)
    : FormAction(form)
{
    setText(tr("Local storage search"));
    setToolTip(tr("Search data in the Local Storage"));
    setIcon(ResourceIcons::icon(QString::fromLatin1(kLocalStorageIconPath)));
    setCheckable(true);
    setChecked(false);
}

SearchLocalStorageAction::~SearchLocalStorageAction() = default;

Action *SearchLocalStorageAction::clone() const
{
    return nullptr;
}

void SearchLocalStorageAction::createSubActions()
{
}

bool SearchLocalStorageAction::hasMenu() const
{
    return false;
}

void SearchLocalStorageAction::perform(bool)
{
    auto *form = qobject_cast<StudyListForm *>(this->form());
    if (!form)
        return;
    // The reset comes first and initialize() last, so that source type and caption are already set
    // when the form is initialized.
    form->resetStudies();
    form->setSourceType(4);
    form->presentSource(tr("Local Storage"), ResourceIcons::icon(QString::fromLatin1(kLocalStorageIconPath)));
    form->initialize();
}
