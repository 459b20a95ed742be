/*
 * Emits clicked() on a press of any mouse button, then ignores the event so Qt offers it to the
 * parent.
 */
#include "TitleWidget.h"

#include <QMouseEvent>

TitleWidget::TitleWidget(QWidget *parent)
    : QWidget(parent)
{
}

TitleWidget::~TitleWidget() = default;

void TitleWidget::mousePressEvent(QMouseEvent *event)
{
    emit clicked();
    event->ignore();
}
