/*
 * Leaves both owner pointers null at construction and deletes neither.
 */
#include "SeriesObjectView.h"

SeriesObjectView::SeriesObjectView(QWidget *parent)
    : QWidget(parent)
{
}

SeriesObjectView::~SeriesObjectView() = default;
