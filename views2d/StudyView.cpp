#include "StudyView.h"

StudyView::StudyView(QWidget *parent)
    : QWidget(parent)
{
}

StudyView::~StudyView() = default;

void StudyView::swapSeriesViews(SeriesView *, SeriesView *)
{
}
