/*
 * Scrolls the target image views forwards or backwards, with the direction fixed at construction
 * choosing text, icon, hot key and sign of the step.
 */
#include "ImageNavigationAction.h"

#include "HotkeyActionSetup.h"
#include "ImageSeriesView.h"
#include "ImageViewerForm.h"

ImageNavigationAction::ImageNavigationAction(Form *form, int direction)
    : FormAction(form), m_direction(direction)
{
    if (direction == 1)
        setupHotkeyAction(this, tr("Previous image"), QStringLiteral(":/BaseImageViewerModule/images/image_previous"),
                          QStringLiteral("previous_image"), tr("Switch to previous image"));
    else
        setupHotkeyAction(this, tr("Next image"), QStringLiteral(":/BaseImageViewerModule/images/image_next"),
                          QStringLiteral("next_image"), tr("Switch to next image"));
}

ImageNavigationAction::~ImageNavigationAction() = default;

bool ImageNavigationAction::hasMenu() const
{
    return false;
}

void ImageNavigationAction::perform(bool)
{
    auto *viewer = qobject_cast<ImageViewerForm *>(form());
    if (!viewer || (m_direction != 0 && m_direction != 1))
        return;
    for (SeriesView *target : viewer->targetSeriesViews()) {
        auto *view = qobject_cast<ImageSeriesView *>(target);
        // Empty cells are told apart by their object name, so renaming that object would make them
        // scroll as well.
        if (!view || view->objectName() == QLatin1String("EmptySeriesView"))
            continue;
        // Read per view, since the targets may differ in their step: with a step of 4, direction 0
        // scrolls by 4 and direction 1 by -4.
        const int step = view->scrollStep();
        view->scrollBy(m_direction == 0 ? step : -step);
    }
}
