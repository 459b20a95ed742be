#pragma once

#include "BaseFormObject.h"
#include "WindowLevel.h"

#include <QFrame>
#include <QList>
#include <QSharedPointer>
#include <QVector>

class Form;
class QLayout;
class QSplitter;
class QToolButton;
class SeriesView;
class Study;

// One study in the image viewer form: a title bar with patient and study and
// the study's series cells, arranged automatically or in a rows x columns
// grid of nested splitters whose free places hold empty cells. Cells are
// always deleted later, never at once: a cell may be the sender of the
// signal being handled.
class StudyView : public QFrame
{
    Q_OBJECT

public:
    explicit StudyView(QWidget *parent = nullptr, Form *form = nullptr);
    ~StudyView() override;

    void setForm(Form *form) { m_form = form; }
    Form *form() const { return m_form; }
    void setStudy(const QSharedPointer<Study> &study) { m_study = study; }
    QSharedPointer<Study> study() const { return m_study; }
    void setTitle(const QString &title) { m_title = title; }
    QString titleText() const;

    void setupStudy(int startImage, const QString &seriesUid);
    void openSeries(int startImage, const QString &seriesUid, int cellIndex);
    void setArrangement(int rows, int columns);
    int rowCount() const { return m_rows; }
    int columnCount() const { return m_columns; }
    int seriesViewCount() const { return m_cells.size(); }
    SeriesView *seriesView(int index) const;
    int seriesViewPosition(QWidget *widget) const;
    int openedCount() const { return m_openedCount; }
    void setSelected(bool selected);
    void showNeighbourSeries(SeriesView *cell, int step);
    void updateFromStudy(const QSharedPointer<Study> &study, const QString &seriesUid);
    bool isAutomaticLayout() const { return m_automatic; }
    void swapSeriesViews(SeriesView *first, SeriesView *second);

    void flip(Qt::Axis axis, bool on);
    bool isFlipped(Qt::Axis axis) const;
    void rotate(double degrees);
    void setRotationAngle(double degrees);
    void setWindowLevel(const WindowLevel &windowLevel);
    void setLabelsVisible(bool visible);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QWidget *contentWidget() const { return m_contentWidget; }
    QLayout *contentLayout() const { return m_layout; }

signals:
    void seriesLoaded(const QString &seriesUID);
    void seriesStartImageChanged(const QString &seriesUID, int startImageIndex);
    void seriesStartImageChanged(SeriesView *seriesView, int startImageIndex);
    void seriesImageFrameChanged(SeriesView *seriesView, int imageIndex, int frameIndex);
    void studyViewMaximized(StudyView *studyView, bool isSeries);
    void studyViewUnmaximized(StudyView *studyView, bool isSeries);
    void studyViewClosed(StudyView *studyView);
    void seriesViewClosed(SeriesView *seriesView);
    void seriesViewSelected(SeriesView *seriesView);
    void studyViewSelected(StudyView *studyView);
    void baseFormObjectsDropped(const SharedFormObjectsList &objects);
    void seriesViewReplaced(SeriesView *seriesView);
    void setRowsColsArrangement(int rows, int cols);
    void seriesImageArragementChanged();
    void seriesShifted(SeriesView *seriesView);

public slots:
    void onStudyViewMaximized();
    void onStudyViewUnmaximized();
    void onSeriesViewMaximized(SeriesView *seriesView);
    void onSeriesViewUnmaximized(SeriesView *seriesView);
    void onStudyViewClosed();
    void onSeriesViewClosed(SeriesView *seriesView);
    void onSeriesViewSelected(SeriesView *seriesView);
    void onStudyViewSelected();
    void onBaseFormObjectsDropped(SeriesView *seriesView, const SharedFormObjectsList &objects);

private slots:
    void onStartImageChanged(const QString &seriesUID, int startImageIndex);
    void onSeriesImageFrameChanged(int frame);

private:
    SeriesView *createSeriesView(const QString &objectName);
    void addSeriesView(int startImage, const QString &seriesUid);
    void removeEmptyCells();
    void closeSeriesBeyond(int count);
    void saveArrangement();
    void restoreArrangement();
    // Builds the splitter grid from the cells given per position (null: a
    // new empty cell); answers the top splitter.
    QSplitter *installGrid(const QVector<SeriesView *> &cells);
    QSplitter *buildGrid(const QVector<SeriesView *> &cells);
    void equalizeSplitters(QSplitter *splitter);
    void reactivateTool();
    void discardCell(SeriesView *cell);

    QVector<SeriesView *> m_cells;
    QVector<SeriesView *> m_savedCells;
    // Splitter sizes of the grid as last saved, for a restore that starts
    // from the automatic layout of a maximised cell.
    QList<int> m_savedTopSizes;
    QVector<QList<int>> m_savedInnerSizes;
    QSharedPointer<Study> m_study;
    QString m_title;
    QLayout *m_layout = nullptr;
    QWidget *m_contentWidget = nullptr;
    int m_configuredColumns = 0;
    int m_configuredRows = 0;
    QToolButton *m_closeButton = nullptr;
    QToolButton *m_maximizeButton = nullptr;
    QToolButton *m_restoreButton = nullptr;
    bool m_labelsVisible = false;
    bool m_titleButtons = true;
    bool m_automatic = true;
    bool m_savedAutomatic = true;
    Form *m_form = nullptr;
    int m_rows = 0;
    int m_columns = 0;
    int m_savedRows = 0;
    int m_savedColumns = 0;
    int m_openedCount = 0;
};
