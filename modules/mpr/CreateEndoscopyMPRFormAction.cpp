/*
 * Opens an MPR form through the base action and links it to the endoscopy form it was created for.
 * The link is made only if the base call really produced a new form, and a linked form blocks
 * further ones.
 */
#include "CreateEndoscopyMPRFormAction.h"

#include "EndoscopyViewerForm.h"
#include "MPRViewerForm.h"
#include "ResourceIcons.h"

// The endoscopy form may be null: perform() then still opens a form but links nothing.
CreateEndoscopyMPRFormAction::CreateEndoscopyMPRFormAction(EndoscopyViewerForm *form, QObject *parent)
    : CreateVolumeFormAction(parent), m_endoscopyForm(form)
{
    setText(tr("MPR reconstruction"));
    setIcon(ResourceIcons::icon(QStringLiteral(":/VolumeViewerModule/images/mpr-32")));
}

CreateEndoscopyMPRFormAction::CreateEndoscopyMPRFormAction(const CreateEndoscopyMPRFormAction &other)
    : CreateVolumeFormAction(other), m_endoscopyForm(other.m_endoscopyForm)
{
    // Taken from the other action, so a text or icon changed after construction carries over to
    // the clone.
    setText(other.text());
    setIcon(other.icon());
}

CreateEndoscopyMPRFormAction::~CreateEndoscopyMPRFormAction() = default;

Action *CreateEndoscopyMPRFormAction::clone() const
{
    return new CreateEndoscopyMPRFormAction(*this);
}

QString CreateEndoscopyMPRFormAction::formType() const
{
    return QStringLiteral("MPR_VIEWER_FORM");
}

QString CreateEndoscopyMPRFormAction::formName() const
{
    return tr("MPR reconstruction");
}

bool CreateEndoscopyMPRFormAction::canCreateForm(const SharedFormObjectsList &) const
{
    return true;
}

void CreateEndoscopyMPRFormAction::perform(bool checked)
{
    if (m_endoscopyForm && m_endoscopyForm->linkedMPRForm())
        return;
    // The form of an earlier perform is no new form to link.
    const Form *earlier = createdForm();
    CreateVolumeFormAction::perform(checked);
    // An unchanged pointer, null included, means that no form was created.
    if (createdForm() == earlier)
        return;
    // A form of another class is shown but not linked.
    if (auto *form = qobject_cast<MPRViewerForm *>(createdForm()); form && m_endoscopyForm)
        m_endoscopyForm->linkMPRForm(form);
}
