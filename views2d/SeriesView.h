#pragma once

#include "BaseFormObject.h"

#include <QFrame>
#include <QPointF>
#include <QSharedPointer>
#include <QString>
#include <QVector>

class Form;
class FormThread;
class ProgressPanel;
class QHBoxLayout;
class QLabel;
class QScrollBar;
class QToolButton;
class Series;
class SeriesObjectView;
class Study;
class StudyView;
class TitleWidget;

// One cell of a study view: a series under a title bar. The cell owns the
// loader thread of its series while it runs; a cell closed or given another
// series stops it and lets go of it, and the loader, holding nothing of the
// cell, ends on its own. Selection shows through the object name, which the
// skins style.
class SeriesView : public QFrame
{
    Q_OBJECT

public:
    explicit SeriesView(QWidget *parent = nullptr);
    ~SeriesView() override;

    void setForm(Form *form) { m_form = form; }
    Form *form() const { return m_form; }
    void setStudyView(StudyView *studyView) { m_studyView = studyView; }
    StudyView *studyView() const { return m_studyView; }
    void setStudyTitle(const QString &title) { m_studyTitle = title; }
    QString studyTitle() const { return m_studyTitle; }
    // Forms that embed a single series view switch the buttons off before the controls exist.
    void setTitleButtonsVisible(bool visible) { m_titleButtons = visible; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

    QSharedPointer<Series> series() const { return m_series; }
    QSharedPointer<Study> study() const { return m_study; }
    QString seriesUid() const { return m_seriesUid; }
    int startImage() const { return m_startImage; }
    QString titleText() const;
    FormThread *loader() const { return m_loader; }

    virtual void setSeries(const QSharedPointer<Study> &study, const QString &seriesUid, int startImage);
    virtual void replaceSeries(const QSharedPointer<Series> &series, int startImage);
    // Reloads when the series with this UID has gained images.
    virtual void refreshSeries(const QString &seriesUid) = 0;
    virtual void copySettingsFrom(SeriesView *other);

public slots:
    virtual void onSliderValueChanged(int value) = 0;
    virtual void updateViewFromSeries() = 0;
    // The loader has finished.
    virtual void onAsyncOperationCompleted();

public:
    virtual void createControls();
    // Stops a running loader and lets go of it; false in every case.
    virtual bool cancelLoading(bool unused = false);
    virtual int lastPageIndex() = 0;

signals:
    void seriesLoaded(const QString &seriesUID);
    void seriesViewMaximized(SeriesView *seriesView);
    void seriesViewUnmaximized(SeriesView *seriesView);
    void seriesViewClosed(SeriesView *seriesView);
    void seriesViewSelected(SeriesView *seriesView);
    void baseFormObjectsDropped(SeriesView *seriesView, const SharedFormObjectsList &objects);

public slots:
    void onSeriesViewMaximized();
    void onSeriesViewUnmaximized();
    void onSeriesViewClosed();
    void onTitleClicked();
    // A file the viewer saved: the series lets go of what it read from it.
    void onDicomFileSaved(const QString &filePath);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

    void attachSeries(const QSharedPointer<Series> &series);
    // Stops the loader and lets go of it without waiting (FormThread::release).
    void stopLoader();
    QString seriesTitle() const;

    QHBoxLayout *m_contentLayout = nullptr;
    TitleWidget *m_titleWidget = nullptr;
    QHBoxLayout *m_titleLayout = nullptr;
    ProgressPanel *m_progressPanel = nullptr;
    QVector<SeriesObjectView *> m_objectViews;
    QSharedPointer<Series> m_series;
    QWidget *m_innerWidget = nullptr;
    QSharedPointer<Study> m_study;
    QString m_seriesUid;
    QString m_studyTitle;
    int m_startImage = 0;
    QScrollBar *m_imageSlider = nullptr;
    Form *m_form = nullptr;
    StudyView *m_studyView = nullptr;
    FormThread *m_loader = nullptr;
    QPointF m_pressPos;
    QPointF m_lastPos;
    bool m_selectedByPress = false;
    bool m_leftButtonDown = false;
    bool m_selected = false;
    QToolButton *m_closeButton = nullptr;
    QToolButton *m_maximizeButton = nullptr;
    QToolButton *m_restoreButton = nullptr;
    bool m_titleButtons = true;
    QLabel *m_titleLabel = nullptr;
};
