/*
 * Wraps a calendar in a margin-free widget as the action's default widget and passes a clicked day
 * on as the action's own signal.
 */
#include "CalendarAction.h"

#include <QCalendarWidget>
#include <QHBoxLayout>

CalendarAction::CalendarAction(const QDate &date, QObject *parent)
    : QWidgetAction(parent)
{
    auto *widget = new QWidget(qobject_cast<QWidget *>(parent));
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *calendar = new QCalendarWidget(widget);
    // An invalid date leaves the calendar's own selection.
    if (date.isValid())
        calendar->setSelectedDate(date);
    layout->addWidget(calendar);
    connect(calendar, &QCalendarWidget::clicked, this, &CalendarAction::clicked);
    setDefaultWidget(widget);
}
