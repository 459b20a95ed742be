#pragma once

#include <QDate>
#include <QWidgetAction>

// A calendar in a menu: the date search widget pops one up under a date edit.
class CalendarAction : public QWidgetAction
{
    Q_OBJECT

public:
    CalendarAction(const QDate &date, QObject *parent);

signals:
    void clicked(const QDate &date);
};
