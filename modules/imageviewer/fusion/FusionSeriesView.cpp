#include "FusionSeriesView.h"

#include "ImageView.h"
#include "Series.h"

FusionSeriesView::FusionSeriesView(QWidget *parent) : ImageSeriesView(parent)
{
    setSequenceKind(1);
}

// No measuring or marking tools: the fused image is for looking only. The
// grid takes the view into the content widget.
ImageView *FusionSeriesView::createImageView()
{
    return new ImageView(nullptr);
}

void FusionSeriesView::onLayerAdded(const QSharedPointer<Series> &series)
{
    if (!series)
        return;
    if (!isLoading()) {
        loadSeriesImages(series);
        return;
    }
    if (!m_pendingLayers.contains(series))
        m_pendingLayers.append(series);
}

void FusionSeriesView::onLoadSeriesImagesThreadFinished(LoadSeriesThread *thread)
{
    ImageSeriesView::onLoadSeriesImagesThreadFinished(thread);
    if (!m_pendingLayers.isEmpty() && !isLoading())
        loadSeriesImages(m_pendingLayers.takeFirst());
}
