#include "ImageSeriesView.h"

ImageSeriesView::ImageSeriesView(QWidget *parent)
    : SeriesView(parent)
{
}

ImageSeriesView::~ImageSeriesView() = default;
