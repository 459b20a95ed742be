/*
 * Opens a surface form through the base action and hands it to the endoscopy form for linking. The
 * form known before the base call is compared with the one after it, so only a newly created form
 * is linked.
 */
#include "CreateEndoscopySurfaceFormAction.h"

#include "EndoscopySurfaceViewerForm.h"
#include "EndoscopyViewerForm.h"
#include "ResourceIcons.h"

CreateEndoscopySurfaceFormAction::CreateEndoscopySurfaceFormAction(EndoscopyViewerForm *form, QObject *parent)
    : CreateFormAction(parent), m_endoscopyForm(form)
{
    setText(tr("Surface reconstruction"));
    setIcon(ResourceIcons::icon(QStringLiteral(":/EndoscopyViewerModule/images/surface-32")));
}

// The clone refers to the same endoscopy form, so both actions are blocked by the same linked
// surface form.
CreateEndoscopySurfaceFormAction::CreateEndoscopySurfaceFormAction(const CreateEndoscopySurfaceFormAction &other)
    : CreateFormAction(other), m_endoscopyForm(other.m_endoscopyForm)
{
    setText(other.text());
    setIcon(other.icon());
}

CreateEndoscopySurfaceFormAction::~CreateEndoscopySurfaceFormAction() = default;

Action *CreateEndoscopySurfaceFormAction::clone() const
{
    return new CreateEndoscopySurfaceFormAction(*this);
}

QString CreateEndoscopySurfaceFormAction::formType() const
{
    return QStringLiteral("ENDOSCOPY_SURFACE_VIEWER_FORM");
}

QString CreateEndoscopySurfaceFormAction::formName() const
{
    return tr("Surface reconstruction");
}

bool CreateEndoscopySurfaceFormAction::canCreateForm(const SharedFormObjectsList &) const
{
    // Any selection will do; the check for a form already linked is made in perform().
    return true;
}

void CreateEndoscopySurfaceFormAction::perform(bool checked)
{
    if (m_endoscopyForm && m_endoscopyForm->linkedSurfaceForm())
        return;
    // The form of an earlier perform is no new form to link.
    const Form *earlier = createdForm();
    CreateFormAction::perform(checked);
    if (createdForm() == earlier)
        return;
    // The cast gives null for a form of another class, which then stays open without a link.
    if (auto *form = qobject_cast<EndoscopySurfaceViewerForm *>(createdForm()); form && m_endoscopyForm)
        m_endoscopyForm->linkSurfaceForm(form);
}
