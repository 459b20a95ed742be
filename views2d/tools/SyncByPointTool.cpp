/*
 * Turns a left click into a patient point and spreads it over a study view. mousePressEvent() maps
 * the click from widget to image to patient coordinates, emits pointChanged() for the paint tools
 * made by createPaintTool(), and then moves the other image series to their nearest frame. While
 * the tool is active, moving the mouse onto another view makes that view the tool's own.
 */
#include "SyncByPointTool.h"

#include "DicomFrameAttributes.h"
#include "GeometryHelpers.h"
#include "HotkeySettings.h"
#include "ImageSeriesView.h"
#include "ImageView.h"
#include "ResourceIcons.h"
#include "Series.h"
#include "Study.h"
#include "StudyView.h"
#include "SyncByPointPaintTool.h"

#include <QMouseEvent>

SyncByPointTool::SyncByPointTool(QObject *owner)
    : BaseControllerTool(owner)
{
}

QString SyncByPointTool::id() const
{
    // The tool and the paint tool it creates share one id.
    return SyncByPointPaintTool::toolId();
}

QString SyncByPointTool::name() const
{
    return tr("Sync by point");
}

QIcon SyncByPointTool::icon() const
{
    return ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/tools/target-tool"));
}

QKeySequence SyncByPointTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("sync_by_point_tool"));
}

BasePaintTool *SyncByPointTool::createPaintTool()
{
    auto *painter = new SyncByPointPaintTool(nullptr);
    setCurrentPaintTool(painter);
    // Each paint tool made here gets its own connection, so one click reaches all that still
    // exist; setPointPos() drops points of other studies.
    connect(this, &SyncByPointTool::pointChanged, painter, &SyncByPointPaintTool::setPointPos);
    return painter;
}

QVector3D SyncByPointTool::toPatient(const DicomFrameAttributes &attributes, const QVector3D &pixel)
{
    if (!attributes.isValid() || attributes.pixelSpacing == 0.0f)
        return invalidVector3D();
    return attributes.toPatient(pixel);
}

QVector3D SyncByPointTool::fromPatient(const DicomFrameAttributes &attributes, const QVector3D &patient)
{
    if (!attributes.isValid() || attributes.pixelSpacing == 0.0f)
        return invalidVector3D();
    return attributes.fromPatient(patient);
}

bool SyncByPointTool::mousePressEvent(BaseToolView *view, QMouseEvent *event)
{
    // buttons() holds all buttons that are down, so a left click while another one is held is
    // refused.
    if (event->buttons() != Qt::LeftButton)
        return false;
    if (isActive() && view && view != this->view())
        setView(view);
    auto *imageView = dynamic_cast<ImageView *>(this->view());
    SeriesView *seriesView = imageView ? imageView->seriesView() : nullptr;
    StudyView *studyView = seriesView ? seriesView->studyView() : nullptr;
    const QSharedPointer<Study> study = studyView ? studyView->study() : QSharedPointer<Study>();
    if (!study)
        return false;

    const QPointF world = imageView->mapToWorld(imageView->viewportInfo(), event->localPos());
    // With z = 0 the point lies in the plane of the clicked image itself.
    const QVector3D point =
        toPatient(imageView->frameInfo().attributes, QVector3D(float(world.x()), float(world.y()), 0.0f));
    emit pointChanged(study->studyInstanceUid(), point);

    for (int i = 0; i < studyView->seriesViewCount(); ++i) {
        auto *other = qobject_cast<ImageSeriesView *>(studyView->seriesView(i));
        // Skips views that are not image series, the clicked series, which already shows the
        // point, and views without a series to search.
        if (!other || other == seriesView || !other->series())
            continue;
        const int index = other->series()->nearestFrameIndex(other->sequenceKind(), point, 0);
        // A negative index leaves that series view on its current image.
        if (index > -1) {
            // The nearest image in space, in the phase the user looks at.
            other->setStartImage(index, other->phase(), 0);
            other->update();
        }
    }
    return true;
}

bool SyncByPointTool::mouseMoveEvent(BaseToolView *view, QMouseEvent *)
{
    if (isActive() && view && view != this->view()) {
        setView(view);
        auto *widget = dynamic_cast<QWidget *>(view);
        if (!widget)
            return false;
        // Set only when the tool changes views; further moves inside the same view skip this
        // block.
        widget->setCursor(Qt::CrossCursor);
    }
    return true;
}
