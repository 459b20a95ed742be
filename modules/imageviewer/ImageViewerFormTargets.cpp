/*
 * Decides which series and study views a command acts on. A selected image series view with at
 * least one cell comes first for series targets, then the selected study view, then the open
 * studies; targetStudyViews() looks at the selected study before the series. currentImageView()
 * builds on targetSeriesViews(), so a change of order there shifts both.
 */
#include "ImageViewerForm.h"

#include "ImageSeriesView.h"
#include "SeriesView.h"
#include "StudyView.h"

namespace {

// Null covers a null view, another kind of series view and a page without cells, so callers need
// one test.
ImageSeriesView *pagedImageView(SeriesView *view)
{
    auto *imageView = qobject_cast<ImageSeriesView *>(view);
    return imageView && imageView->imagesPerPage() >= 1 ? imageView : nullptr;
}

QList<SeriesView *> seriesViewsOf(const StudyView *studyView)
{
    QList<SeriesView *> views;
    for (int i = 0; i < studyView->seriesViewCount(); ++i) {
        if (SeriesView *view = studyView->seriesView(i))
            views.append(view);
    }
    return views;
}

} // namespace

SeriesView *ImageViewerForm::selectedSeriesView() const
{
    return m_selectedSeriesView.data();
}

StudyView *ImageViewerForm::selectedStudyView() const
{
    return m_selectedStudyView.data();
}

QList<SeriesView *> ImageViewerForm::targetSeriesViews() const
{
    if (ImageSeriesView *selected = pagedImageView(m_selectedSeriesView))
        return {selected};
    // A selected study without series views falls through to the open studies.
    if (m_selectedStudyView && m_selectedStudyView->seriesViewCount() > 0)
        return seriesViewsOf(m_selectedStudyView);
    QList<SeriesView *> all;
    if (m_studyViews.isEmpty() || m_studyViews.first()->seriesViewCount() == 0)
        return all;
    for (StudyView *studyView : m_studyViews)
        all.append(seriesViewsOf(studyView));
    return all;
}

QList<StudyView *> ImageViewerForm::targetStudyViews() const
{
    if (m_selectedStudyView)
        return {m_selectedStudyView.data()};
    if (m_selectedSeriesView && m_selectedSeriesView->studyView())
        return {m_selectedSeriesView->studyView()};
    return QList<StudyView *>::fromVector(m_studyViews);
}

ImageView *ImageViewerForm::currentImageView() const
{
    const QList<SeriesView *> targets = targetSeriesViews();
    // One image is current only if a single series view is targeted and it shows one image per
    // page; a 2 by 2 page gives null.
    if (targets.size() != 1)
        return nullptr;
    auto *imageView = qobject_cast<ImageSeriesView *>(targets.first());
    if (!imageView || imageView->imagesPerPage() != 1)
        return nullptr;
    return imageView->imageView(0);
}

SeriesView *ImageViewerForm::currentSeriesView() const
{
    if (ImageSeriesView *selected = pagedImageView(m_selectedSeriesView))
        return selected;
    if (m_selectedStudyView && m_selectedStudyView->seriesViewCount() > 0)
        return m_selectedStudyView->seriesView(0);
    if (!m_studyViews.isEmpty() && m_studyViews.first()->seriesViewCount() > 0)
        return m_studyViews.first()->seriesView(0);
    return nullptr;
}
