/*
 * Offers to open an image viewer form for objects that name a series; the base class runs the
 * common checks and clone hands out copies through the protected copy constructor.
 */
#include "CreateImageViewerFormAction.h"

#include "ResourceIcons.h"
#include "Study.h"
#include "StudyFormObject.h"

#include <QIcon>

CreateImageViewerFormAction::CreateImageViewerFormAction(QObject *parent) : CreateFormAction(parent)
{
    setText(tr("Image viewer"));
    setIcon(ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/dcm-image-32")));
}

CreateImageViewerFormAction::CreateImageViewerFormAction(const CreateImageViewerFormAction &other)
    : CreateFormAction(other)
{
    // The text is translated afresh, while the icon is taken over without another resource lookup.
    setText(tr("Image viewer"));
    setIcon(other.icon());
}

CreateImageViewerFormAction::~CreateImageViewerFormAction() = default;

Action *CreateImageViewerFormAction::clone() const
{
    return new CreateImageViewerFormAction(*this);
}

QString CreateImageViewerFormAction::formType() const
{
    return QStringLiteral("IMAGE_VIEWER_FORM");
}

QString CreateImageViewerFormAction::formName() const
{
    return tr("Image viewer");
}

bool CreateImageViewerFormAction::canCreateForm(const SharedFormObjectsList &objects) const
{
    if (!CreateFormAction::canCreateForm(objects) || objects.isEmpty())
        return false;
    // The first study object decides alone: objects of other kinds and null ones are passed over,
    // but a missing study or series ends the search with false.
    for (const QSharedPointer<BaseFormObject> &object : objects) {
        auto *studyObject = qobject_cast<StudyFormObject *>(object.data());
        if (!studyObject)
            continue;
        const QSharedPointer<Study> study = studyObject->study();
        return study && study->series(studyObject->seriesUID());
    }
    return false;
}
