#pragma once

#include <QMimeData>
#include <QStringList>

class SeriesView;

// A series cell being dragged within its study view. The payload is a pointer
// that is valid only inside this process: it is read back by casting the
// received data, never serialised, so a drag from elsewhere carries nothing.
class SeriesViewMimeData : public QMimeData
{
    Q_OBJECT

public:
    SeriesViewMimeData();
    ~SeriesViewMimeData() override;

    QStringList formats() const override;

    SeriesView *seriesView() const { return m_seriesView; }
    void setSeriesView(SeriesView *seriesView) { m_seriesView = seriesView; }

private:
    QStringList m_formats;
    SeriesView *m_seriesView = nullptr;
};
