/*
 * Decides whether an ECG viewer can be opened for the selected objects and supplies the form type
 * and the translated label for it. The type string equals the one EcgViewerForm::formType returns.
 * clone goes through the protected copy constructor, which sets the text anew and takes over the
 * icon.
 */
#include "CreateEcgViewerFormAction.h"

#include "ResourceIcons.h"
#include "Series.h"
#include "Study.h"
#include "StudyFormObject.h"

#include <QIcon>

CreateEcgViewerFormAction::CreateEcgViewerFormAction(QObject *parent) : CreateFormAction(parent)
{
    setText(tr("ECG viewer"));
    setIcon(ResourceIcons::icon(QStringLiteral(":/EcgViewerModule/images/ecg-32")));
}

CreateEcgViewerFormAction::CreateEcgViewerFormAction(const CreateEcgViewerFormAction &other)
    : CreateFormAction(other)
{
    setText(tr("ECG viewer"));
    setIcon(other.icon());
}

CreateEcgViewerFormAction::~CreateEcgViewerFormAction() = default;

Action *CreateEcgViewerFormAction::clone() const
{
    return new CreateEcgViewerFormAction(*this);
}

QString CreateEcgViewerFormAction::formType() const
{
    return QStringLiteral("ECG_VIEWER_FORM");
}

QString CreateEcgViewerFormAction::formName() const
{
    return tr("ECG viewer");
}

bool CreateEcgViewerFormAction::canCreateForm(const SharedFormObjectsList &objects) const
{
    // Exactly one object must be selected, and the base class has to agree before the study is
    // looked at.
    if (objects.size() != 1 || !CreateFormAction::canCreateForm(objects))
        return false;
    auto *studyObject = qobject_cast<StudyFormObject *>(objects.first().data());
    if (!studyObject)
        return false;
    const QSharedPointer<Study> study = studyObject->study();
    const QSharedPointer<Series> series = study ? study->series(studyObject->seriesUID()) : nullptr;
    if (!series)
        return false;
    // Availability matters only for source kind 3; series of other kinds pass without it.
    if (series->sourceKind() == 3 && !series->isAvailable())
        return false;
    // study cannot be null here, since series was obtained from it.
    const QString modality = study->modality();
    return modality == QLatin1String("ECG") || modality == QLatin1String("EPS");
}
