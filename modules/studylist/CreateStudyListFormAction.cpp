/*
 * Supplies what sets the study list apart from other create-form actions: its text, icon, type
 * string and the answer that it needs no form objects.
 */
#include "CreateStudyListFormAction.h"

#include "ResourceIcons.h"

#include <QIcon>

CreateStudyListFormAction::CreateStudyListFormAction(QObject *parent)
    : CreateFormAction(parent)
{
    setText(tr("Study list"));
    setIcon(ResourceIcons::icon(QStringLiteral(":/StudyListViewerModule/images/cdr-32")));
    setEnabled(true);
}

// Text, icon and enabled state are not set again here; a clone has what the base's copy
// constructor gives it.
CreateStudyListFormAction::CreateStudyListFormAction(const CreateStudyListFormAction &other)
    : CreateFormAction(other)
{
}

CreateStudyListFormAction::~CreateStudyListFormAction() = default;

Action *CreateStudyListFormAction::clone() const
{
    return new CreateStudyListFormAction(*this);
}

QString CreateStudyListFormAction::formType() const
{
    return QStringLiteral("STUDY_LIST_FORM");
}

QString CreateStudyListFormAction::formName() const
{
    return tr("Study list");
}

bool CreateStudyListFormAction::requiresFormObjects() const
{
    return false;
}
