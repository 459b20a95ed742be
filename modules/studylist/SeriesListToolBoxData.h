#pragma once

#include "SeriesListView.h"
#include "SeriesSortFilterProxyModel.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

// One page of the study tool box: its tile view and the sort proxy over the page's series model.
class SeriesListToolBoxData : public QObject
{
    Q_OBJECT

public:
    SeriesListToolBoxData(SeriesListView *view, SeriesSortFilterProxyModel *proxy)
        : m_view(view), m_proxy(proxy)
    {
    }

    // Null once the page's widgets are gone, or going: a view in its
    // destructor is no longer a series view.
    SeriesListView *view() const { return qobject_cast<SeriesListView *>(m_view.data()); }
    SeriesSortFilterProxyModel *proxy() const { return qobject_cast<SeriesSortFilterProxyModel *>(m_proxy.data()); }

private:
    QPointer<QWidget> m_view;
    QPointer<QObject> m_proxy;
};
