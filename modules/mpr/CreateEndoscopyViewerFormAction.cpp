/*
 * Supplies the label, icon, form type and form name for opening a virtual endoscopy form; the
 * opening itself is left to the base action.
 */
#include "CreateEndoscopyViewerFormAction.h"

#include "ResourceIcons.h"

CreateEndoscopyViewerFormAction::CreateEndoscopyViewerFormAction(QObject *parent) : CreateVolumeFormAction(parent)
{
    setText(tr("Virtual endoscopy"));
    setIcon(ResourceIcons::icon(QStringLiteral(":/EndoscopyViewerModule/images/colonoscopy-32")));
}

// Used by clone(). Text and icon come from the other action, so changes made to them after
// construction are kept.
CreateEndoscopyViewerFormAction::CreateEndoscopyViewerFormAction(const CreateEndoscopyViewerFormAction &other)
    : CreateVolumeFormAction(other)
{
    setText(other.text());
    setIcon(other.icon());
}

CreateEndoscopyViewerFormAction::~CreateEndoscopyViewerFormAction() = default;

Action *CreateEndoscopyViewerFormAction::clone() const
{
    return new CreateEndoscopyViewerFormAction(*this);
}

QString CreateEndoscopyViewerFormAction::formType() const
{
    return QStringLiteral("ENDOSCOPY_VIEWER_FORM");
}

QString CreateEndoscopyViewerFormAction::formName() const
{
    return tr("Virtual endoscopy");
}
