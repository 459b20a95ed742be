/*
 * Gives the volume form action its own caption, icon and form identity, and clones it through the
 * protected copy constructor.
 */
#include "CreateVolumeViewerFormAction.h"

#include "ResourceIcons.h"

CreateVolumeViewerFormAction::CreateVolumeViewerFormAction(QObject *parent) : CreateVolumeFormAction(parent)
{
    setText(tr("Volume reconstruction"));
    setIcon(ResourceIcons::icon(QStringLiteral(":/VolumeViewerModule/images/volume-32")));
}

CreateVolumeViewerFormAction::CreateVolumeViewerFormAction(const CreateVolumeViewerFormAction &other)
    : CreateVolumeFormAction(other)
{
    // Taken from the other action, so a text or icon changed after construction survives clone().
    setText(other.text());
    setIcon(other.icon());
}

CreateVolumeViewerFormAction::~CreateVolumeViewerFormAction() = default;

Action *CreateVolumeViewerFormAction::clone() const
{
    return new CreateVolumeViewerFormAction(*this);
}

QString CreateVolumeViewerFormAction::formType() const
{
    // An identifier, kept out of translation, unlike formName().
    return QStringLiteral("VOLUME_VIEWER_FORM");
}

QString CreateVolumeViewerFormAction::formName() const
{
    return tr("Volume reconstruction");
}
