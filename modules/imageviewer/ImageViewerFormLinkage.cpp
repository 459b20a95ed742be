/*
 * Describes the study view around an image view cell by cell, with the images on each cell's page
 * and the places of the view's own cell and the selected one.
 */
#include "ImageViewerForm.h"

#include "ImageSeriesView.h"
#include "ImageView.h"
#include "SeriesView.h"
#include "StudyView.h"

bool ImageViewerForm::seriesLinkageCells(const BaseToolView *toolView, SeriesLinkageCells &around) const
{
    const auto *view = dynamic_cast<const ImageView *>(toolView);
    if (!view || view->form() != this)
        return false;
    const SeriesView *own = view->seriesView();
    const StudyView *studyView = own ? own->studyView() : nullptr;
    // The selected series must be an image series in the same study view; otherwise the result is
    // false and the caller's structure stays untouched.
    const auto *selected = qobject_cast<const ImageSeriesView *>(selectedSeriesView());
    if (!studyView || !selected || selected->studyView() != studyView)
        return false;

    around = SeriesLinkageCells();
    around.viewFrame = view->frameInfo();
    for (int i = 0; i < studyView->seriesViewCount(); ++i) {
        const SeriesView *cell = studyView->seriesView(i);
        SeriesLinkageCell entry;
        if (const auto *images = qobject_cast<const ImageSeriesView *>(cell)) {
            entry.series = images->series();
            entry.sequenceKind = images->sequenceKind();
            entry.phase = images->phase();
            for (int place = 0; place < images->imagesPerPage(); ++place) {
                entry.pageImages.append(images->imageIndex(place));
                // Places without an image view count only for the page: four places with two views
                // give four page images and two view images.
                if (images->imageView(place))
                    entry.viewImages.append(images->imageIndex(place));
            }
        }
        if (cell == own)
            around.viewCell = i;
        if (cell == selected)
            around.selectedCell = i;
        // Cells of another kind add an empty entry, so that viewCell and selectedCell remain valid
        // indexes into the list.
        around.cells.append(entry);
    }
    return around.viewCell >= 0 && around.selectedCell >= 0;
}
