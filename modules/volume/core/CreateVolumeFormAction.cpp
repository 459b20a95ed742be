/*
 * Decides whether a selection can be opened as a volume. The base class must agree and the
 * selection must be one study object whose series passes the modality, availability and image
 * count tests; canBuildVolume has the last word. Type and name are empty at this level.
 */
#include "CreateVolumeFormAction.h"

#include "Series.h"
#include "SliceList.h"
#include "Study.h"
#include "StudyFormObject.h"

CreateVolumeFormAction::CreateVolumeFormAction(QObject *parent) : CreateFormAction(parent)
{
}

CreateVolumeFormAction::CreateVolumeFormAction(const CreateVolumeFormAction &other) : CreateFormAction(other)
{
}

CreateVolumeFormAction::~CreateVolumeFormAction() = default;

Action *CreateVolumeFormAction::clone() const
{
    // Copies as this class, so a subclass that does not override clone() would lose its own type
    // in the copy.
    return new CreateVolumeFormAction(*this);
}

QString CreateVolumeFormAction::formType() const
{
    return QString();
}

QString CreateVolumeFormAction::formName() const
{
    return QString();
}

bool CreateVolumeFormAction::canCreateForm(const SharedFormObjectsList &objects) const
{
    if (!CreateFormAction::canCreateForm(objects) || objects.size() != 1)
        return false;
    auto *object = qobject_cast<StudyFormObject *>(objects.first().data());
    if (!object || !object->study())
        return false;
    const QSharedPointer<Series> series = object->study()->series(object->seriesUID());
    if (!series)
        return false;
    static const QStringList modalities = {QStringLiteral("CT"), QStringLiteral("MR"), QStringLiteral("PT"),
                                           QStringLiteral("SC"), QStringLiteral("XA")};
    if (!modalities.contains(series->modality()))
        return false;
    // Availability matters only for source kind 3; series of other kinds go on without this test.
    if (series->sourceKind() == 3 && !series->isAvailable())
        return false;
    // At least three images are required.
    if (series->imageCount() <= 2)
        return false;
    return canBuildVolume(series.data(), false);
}
