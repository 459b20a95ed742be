#pragma once

#include <QObject>
#include <QPointer>

class SeriesListView;
class SeriesSortFilterProxyModel;

// One page of the study tool box: its tile view and the sort proxy over the page's series model.
class SeriesListToolBoxData : public QObject
{
    Q_OBJECT

public:
    SeriesListToolBoxData(SeriesListView *view, SeriesSortFilterProxyModel *proxy)
        : m_view(view), m_proxy(proxy)
    {
    }

    // Null once the page's widgets are gone.
    SeriesListView *view() const { return m_view.data(); }
    SeriesSortFilterProxyModel *proxy() const { return m_proxy.data(); }

private:
    QPointer<SeriesListView> m_view;
    QPointer<SeriesSortFilterProxyModel> m_proxy;
};
