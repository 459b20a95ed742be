/*
 * Offers the fusion form for a single selected study object and launches it. canCreateForm() runs
 * the base class check first, then tests the series' modality, availability and pixel layout.
 * perform() repeats only the single-object test before it hands over to the base class.
 */
#include "CreateFusionViewerFormAction.h"

#include "ResourceIcons.h"
#include "Series.h"
#include "Study.h"
#include "StudyFormObject.h"

#include <QIcon>

namespace {

const char *const kIcon = ":/FusionViewerModule/images/layers-32";

StudyFormObject *singleStudyObject(const SharedFormObjectsList &objects)
{
    // Null for an empty or multiple selection and for a single object of another type, so callers
    // need just one check.
    return objects.size() == 1 ? qobject_cast<StudyFormObject *>(objects.first().data()) : nullptr;
}

} // namespace

CreateFusionViewerFormAction::CreateFusionViewerFormAction(QObject *parent) : CreateFormAction(parent)
{
    setText(tr("Series fusion"));
    setIcon(ResourceIcons::icon(QLatin1String(kIcon)));
}

CreateFusionViewerFormAction::CreateFusionViewerFormAction(const CreateFusionViewerFormAction &other)
    : CreateFormAction(other)
{
    setText(tr("Series fusion"));
    setIcon(other.icon());
}

CreateFusionViewerFormAction::~CreateFusionViewerFormAction() = default;

Action *CreateFusionViewerFormAction::clone() const
{
    return new CreateFusionViewerFormAction(*this);
}

void CreateFusionViewerFormAction::perform(bool checked)
{
    if (singleStudyObject(formObjects()))
        CreateFormAction::perform(checked);
}

QString CreateFusionViewerFormAction::formType() const
{
    return QStringLiteral("FUSION_VIEWER_FORM");
}

QString CreateFusionViewerFormAction::formName() const
{
    return tr("Series fusion");
}

bool CreateFusionViewerFormAction::canCreateForm(const SharedFormObjectsList &objects) const
{
    if (!CreateFormAction::canCreateForm(objects))
        return false;
    StudyFormObject *object = singleStudyObject(objects);
    if (!object || !object->study())
        return false;
    const QSharedPointer<Series> series = object->study()->series(object->seriesUID());
    if (!series)
        return false;
    // The match is exact and case-sensitive: "CT" passes, "ct" does not.
    static const QStringList modalities = {QStringLiteral("CT"), QStringLiteral("MR"),
                                           QStringLiteral("PT"), QStringLiteral("SC"),
                                           QStringLiteral("XA")};
    if (!modalities.contains(series->modality()))
        return false;
    // Availability matters for source kind 3 only; series of other kinds go on to the next test
    // regardless.
    if (series->sourceKind() == 3 && !series->isAvailable())
        return false;
    // With 120 objects of which 119 are images the series is refused. The second test catches an
    // empty series, whose equal counts of 0 would pass the first.
    if (series->imageObjectCount() != series->objectCount() || series->imageCount() < 1)
        return false;
    const SeriesImageInfo info = series->imageInfo();
    // One sample per pixel means grey; a colour image with three samples is refused.
    return info.isValid() && info.samplesPerPixel == 1;
}
