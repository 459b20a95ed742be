/*
 * Supplies the action for the MPR reconstruction form: its caption and icon, a polymorphic copy,
 * and the type and name of the form.
 */
#include "CreateMPRViewerFormAction.h"

#include <QIcon>

CreateMPRViewerFormAction::CreateMPRViewerFormAction(QObject *parent)
    : CreateVolumeFormAction(parent)
{
    setText(tr("MPR reconstruction"));
    setIcon(QIcon(QStringLiteral(":/VolumeViewerModule/images/mpr-32")));
}

CreateMPRViewerFormAction::CreateMPRViewerFormAction(const CreateMPRViewerFormAction &other)
    : CreateVolumeFormAction(other)
{
}

CreateMPRViewerFormAction::~CreateMPRViewerFormAction() = default;

Action *CreateMPRViewerFormAction::clone() const
{
    return new CreateMPRViewerFormAction(*this);
}

QString CreateMPRViewerFormAction::formType() const
{
    // Kept out of tr(), unlike formName(), so the value is the same in each interface language.
    return QStringLiteral("MPR_VIEWER_FORM");
}

QString CreateMPRViewerFormAction::formName() const
{
    return tr("MPR reconstruction");
}
