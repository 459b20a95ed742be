#pragma once

#include <QWidget>

class SeriesView;

// A study's frame of series cells, arranged automatically or in a fixed grid.
class StudyView : public QWidget
{
    Q_OBJECT

public:
    explicit StudyView(QWidget *parent = nullptr);
    ~StudyView() override;

    bool isAutomaticLayout() const { return m_automatic; }
    // Exchanges the places of two cells of a fixed grid.
    void swapSeriesViews(SeriesView *first, SeriesView *second);

private:
    bool m_automatic = true;
};
