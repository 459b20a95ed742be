/*
 * Moves other series along when one series shows another image. syncSeriesFrom() picks the study
 * views by the mode that is checked, and syncStudyView() looks up the matching frame for each of
 * their cells: by patient position in same-study mode, by slice location and sync distances in
 * different-studies mode. Those distances belong to the cells; onSyncSeries() has them
 * initialised, and setSyncDistance() opens the dialog for them.
 */
#include "ImageViewerForm.h"

#include "ActionGroup.h"
#include "DialogRunner.h"
#include "HotkeySettings.h"
#include "ImageSeriesView.h"
#include "ResourceIcons.h"
#include "Series.h"
#include "SeriesView.h"
#include "Study.h"
#include "StudyView.h"
#include "SyncDistanceDialog.h"

#include <QIcon>
#include <QMenu>
#include <QToolBar>

namespace {

// Empty when the series has no study; syncStudyView() then does not treat two series as belonging
// to the same study.
QString studyUidOf(const Series &series)
{
    const QSharedPointer<Study> study = series.study();
    return study ? study->studyInstanceUid() : QString();
}

// The action's text must be set before the call, since the tool tip is built from it: a text "X"
// with the key F5 gives "X (F5)".
void setupSyncMode(QAction *action, const QString &commandName)
{
    action->setIcon(ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/series_lock")));
    action->setCheckable(true);
    const QKeySequence key = HotkeySettings::instance()->keySequence(commandName);
    action->setShortcut(key);
    action->setToolTip(key.isEmpty() ? action->text()
                                     : action->text() + QStringLiteral(" (%1)").arg(key.toString(QKeySequence::NativeText)));
}

} // namespace

void ImageViewerForm::createSyncActions(QToolBar *bar)
{
    m_syncDifferentStudiesAction = new QAction(tr("Sync series (different studies)"), this);
    setupSyncMode(m_syncDifferentStudiesAction, QStringLiteral("sync_series_from_diff_studies"));
    m_syncSameStudyAction = new QAction(tr("Sync series (Same study)"), this);
    setupSyncMode(m_syncSameStudyAction, QStringLiteral("sync_series_from_same_studies"));

    auto *menu = new QMenu(this);
    m_syncFromCurrentPositionAction = menu->addAction(tr("Sync from current position"));
    m_syncFromCurrentPositionAction->setCheckable(true);
    // On from the start, so switching to different-studies mode initialises the distances at once
    // unless the user turns this off.
    m_syncFromCurrentPositionAction->setChecked(true);
    menu->addSeparator();
    QAction *distance = menu->addAction(tr("Set distance to sync series..."));
    m_syncDifferentStudiesAction->setMenu(menu);

    auto *modes = new ActionGroup(this);
    modes->setExclusiveMode(1);
    modes->addAction(m_syncDifferentStudiesAction);
    modes->addAction(m_syncSameStudyAction);

    // The same-study action is not connected here, because its lookup goes by patient position and
    // uses no distances.
    connect(m_syncDifferentStudiesAction, &QAction::triggered, this, &ImageViewerForm::onSyncSeries);
    connect(m_syncFromCurrentPositionAction, &QAction::triggered, this, &ImageViewerForm::onSyncSeries);
    connect(distance, &QAction::triggered, this, &ImageViewerForm::setSyncDistance);

    bar->addAction(m_syncDifferentStudiesAction);
    bar->addAction(m_syncSameStudyAction);
    bar->addSeparator();
}

void ImageViewerForm::syncSeriesFrom(SeriesView *source, int imageIndex)
{
    if (!source)
        return;
    if (m_syncSameStudyAction && m_syncSameStudyAction->isChecked()) {
        syncStudyView(source->studyView(), source, imageIndex);
    } else if (m_syncDifferentStudiesAction && m_syncDifferentStudiesAction->isChecked()) {
        // Iterating over a copy keeps the loop valid should the member list change while views are
        // being moved.
        const QVector<StudyView *> studyViews = m_studyViews;
        for (StudyView *target : studyViews)
            syncStudyView(target, source, imageIndex);
    }
}

void ImageViewerForm::syncStudyView(StudyView *target, SeriesView *source, int imageIndex)
{
    if (!target || !source)
        return;
    // The views moved here must not start a synchronisation of their own.
    disconnect(target, qOverload<SeriesView *, int>(&StudyView::seriesStartImageChanged), this,
               &ImageViewerForm::onSeriesStartImageChanged);
    disconnect(target, &StudyView::seriesImageFrameChanged, this, &ImageViewerForm::onSeriesImageFrameChanged);

    const QSharedPointer<Series> sourceSeries = source->series();
    auto *sourceImages = qobject_cast<ImageSeriesView *>(source);
    if (sourceSeries && sourceImages) {
        const QString sourceStudy = studyUidOf(*sourceSeries);
        const bool sameStudyMode = m_syncSameStudyAction && m_syncSameStudyAction->isChecked();
        const bool differentStudiesMode = m_syncDifferentStudiesAction && m_syncDifferentStudiesAction->isChecked();
        for (int i = 0; i < target->seriesViewCount(); ++i) {
            auto *cell = qobject_cast<ImageSeriesView *>(target->seriesView(i));
            // The source is skipped because it already shows the image, and a cell without a
            // series has nothing to look up.
            if (!cell || cell == sourceImages || !cell->series())
                continue;
            const QSharedPointer<Series> series = cell->series();
            // Within one study, only series with the source's geometry follow. Series of another
            // study, or with an unknown source study, pass this test whatever their geometry.
            if (!sourceStudy.isEmpty() && sourceStudy == studyUidOf(*series)
                && !sourceSeries->hasSameGeometry(series.data()))
                continue;
            const ImageFrameInfo info = sourceImages->frameInfo(imageIndex);
            if (!info.size.isValid())
                continue;
            // The target keeps its phase: a plain series' lookups name none.
            const int phase = cell->phase();
            int found = -1;
            if (sameStudyMode) {
                // The middle of the source image is the point to match, not its corner: a 512 x
                // 512 image gives (256, 256, 0), which is then taken to patient coordinates.
                const QVector3D centre(static_cast<float>(info.size.width()) * 0.5f,
                                       static_cast<float>(info.size.height()) * 0.5f, 0.0f);
                found = series->nearestFrameIndex(cell->sequenceKind(), info.attributes.toPatient(centre), phase);
            } else if (differentStudiesMode) {
                // The offset from the source's distance is carried over to the target's. Example:
                // location 50 with distance 20 is 30 further on, so a target with distance -100
                // looks for -70.
                const double location =
                        info.attributes.sliceLocation() - sourceImages->syncDistance() + cell->syncDistance();
                found = series->nearestFrameIndexByLocation(cell->sequenceKind(), location, phase);
            } else {
                continue;
            }
            // A negative index means that no frame was found; the cell then keeps its image.
            if (found >= 0)
                cell->setStartImage(found, phase, 0);
        }
    }

    // No path between the disconnect and here may return early, or this study view would stop
    // driving the others. Disconnecting first also keeps each connection single, so one image
    // change is not handled twice.
    connect(target, qOverload<SeriesView *, int>(&StudyView::seriesStartImageChanged), this,
            &ImageViewerForm::onSeriesStartImageChanged);
    connect(target, &StudyView::seriesImageFrameChanged, this, &ImageViewerForm::onSeriesImageFrameChanged);
}

void ImageViewerForm::onSyncSeries(bool sync)
{
    // The flag is the new checked state of whichever action was triggered. Switching off changes
    // nothing, and with "Sync from current position" off the cells keep the distances they have.
    if (!sync || !m_syncFromCurrentPositionAction || !m_syncFromCurrentPositionAction->isChecked())
        return;
    // Covers the image cells of all study views, whatever is selected, since any of them may later
    // be source or target.
    for (StudyView *studyView : qAsConst(m_studyViews)) {
        for (int i = 0; i < studyView->seriesViewCount(); ++i) {
            if (auto *cell = qobject_cast<ImageSeriesView *>(studyView->seriesView(i)))
                cell->initSyncDistance();
        }
    }
}

void ImageViewerForm::setSyncDistance()
{
    // The dialog opens on the first cell of the first study unless the selected series is found in
    // one of the study views.
    int studyIndex = 0;
    int cellPosition = 0;
    if (SeriesView *selected = selectedSeriesView()) {
        for (int i = 0; i < m_studyViews.size(); ++i) {
            const int position = m_studyViews.at(i)->seriesViewPosition(selected);
            if (position >= 0) {
                studyIndex = i;
                cellPosition = position;
                break;
            }
        }
    }
    SyncDistanceDialog dialog(m_studyViews, studyIndex, cellPosition, this);
    dialog.setMinimumWidth(400);
    if (DialogRunner::exec(&dialog) != QDialog::Accepted)
        return;
    // Must come before the mode is triggered: that runs onSyncSeries(), which would otherwise call
    // initSyncDistance() on every image cell right after the dialog was accepted.
    m_syncFromCurrentPositionAction->setChecked(false);
    // Triggered rather than just checked, so that the handlers of the triggered signal run as they
    // do for a click; a mode that is already on is left alone.
    if (!m_syncDifferentStudiesAction->isChecked())
        m_syncDifferentStudiesAction->activate(QAction::Trigger);
}
