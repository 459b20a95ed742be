/*
 * Offers a checkable action that turns a study list form to the PACS server. When performed, it
 * has the form reset its studies, sets the source type and its presentation, and initializes the
 * form last.
 */
#include "ConnectRemoteServerAction.h"

#include "ResourceIcons.h"
#include "StudyListForm.h"

#include <QIcon>

namespace {
const char *const IconPath = ":/StudyListViewerModule/images/standard-server-32";
}

ConnectRemoteServerAction::ConnectRemoteServerAction(Form *form)
    : FormAction(form)
{
    setText(tr("Server search"));
    setToolTip(tr("Search data on the remote PACS Server"));
    setIcon(ResourceIcons::icon(QString::fromLatin1(IconPath)));
    setCheckable(true);
    setChecked(false);
}

ConnectRemoteServerAction::~ConnectRemoteServerAction() = default;

Action *ConnectRemoteServerAction::clone() const
{
    // There is no copy to be had: callers get null.
    return nullptr;
}

void ConnectRemoteServerAction::createSubActions()
{
}

bool ConnectRemoteServerAction::hasMenu() const
{
    return false;
}

void ConnectRemoteServerAction::perform(bool)
{
    // With no form, or one of another kind, nothing happens.
    auto *form = qobject_cast<StudyListForm *>(this->form());
    if (!form)
        return;
    form->resetStudies();
    form->setSourceType(3);
    form->presentSource(tr("PACS Server"), ResourceIcons::icon(QString::fromLatin1(IconPath)));
    form->initialize();
}
