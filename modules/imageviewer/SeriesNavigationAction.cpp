/*
 * Moves each filled target cell of the viewer to a neighbouring series. The direction fixed at
 * construction picks caption, icon and hotkey name, and later the sign of the step; the switch
 * itself is left to the study view that owns the cell.
 */
#include "SeriesNavigationAction.h"

#include "HotkeyActionSetup.h"
#include "ImageViewerForm.h"
#include "SeriesView.h"
#include "StudyView.h"

SeriesNavigationAction::SeriesNavigationAction(Form *form, int direction)
    : FormAction(form), m_direction(direction)
{
    if (direction == 1)
        setupHotkeyAction(this, tr("Previous series"), QStringLiteral(":/BaseImageViewerModule/images/image_previous"),
                          QStringLiteral("previous_series"), tr("Switch to previous series"));
    else
        setupHotkeyAction(this, tr("Next series"), QStringLiteral(":/BaseImageViewerModule/images/image_next"),
                          QStringLiteral("next_series"), tr("Switch to next series"));
}

SeriesNavigationAction::~SeriesNavigationAction() = default;

bool SeriesNavigationAction::hasMenu() const
{
    return false;
}

void SeriesNavigationAction::perform(bool)
{
    auto *viewer = qobject_cast<ImageViewerForm *>(form());
    if (!viewer || (m_direction != 0 && m_direction != 1))
        return;
    for (SeriesView *view : viewer->targetSeriesViews()) {
        // Empty cells are told apart only by their object name, so that name must stay the same
        // where it is set.
        if (!view || view->objectName() == QLatin1String("EmptySeriesView"))
            continue;
        // Direction 0 becomes a step of 1, direction 1 a step of -1.
        if (StudyView *studyView = view->studyView())
            studyView->showNeighbourSeries(view, m_direction == 0 ? 1 : -1);
    }
}
