#pragma once

#include <QModelIndex>
#include <QSharedPointer>
#include <QString>
#include <QWidget>

class Study;
class StudyListToolBox;

// The narrow side panel of a viewer that lists the series of the studies it
// shows, one tool-box page per study, from which a series can be
// double-clicked or dragged into the viewer.
class QuickSeriesListWidget : public QWidget
{
    Q_OBJECT

public:
    QuickSeriesListWidget(int frameIndex, QWidget *parent = nullptr, bool showChooseButton = false);
    ~QuickSeriesListWidget() override;

    void addStudy(const QSharedPointer<Study> &study);
    void removeStudy(const QSharedPointer<Study> &study);
    void mergeStudy(const QSharedPointer<Study> &study);
    void setCurrentStudy(const QSharedPointer<Study> &study);
    void selectSeries(const QSharedPointer<Study> &study, const QString &seriesInstanceUid);
    void clearSelection(const QSharedPointer<Study> &study);

    // An index of the current page's view as an index of its series list
    // model; invalid when there is no current page.
    QModelIndex mapToSource(const QModelIndex &index) const;
    QModelIndex indexAt(const QModelIndex &index) const { return mapToSource(index); }

    int frameIndex() const { return m_frameIndex; }
    StudyListToolBox *toolBox() const { return m_toolBox; }

signals:
    void closed();
    void doubleClicked(const QModelIndex &index);
    void seriesChose(const QModelIndex &index);

public slots:
    void refresh();
    void onCurrentTabChanged(int index);
    void onDoubleClicked(const QModelIndex &index);
    void onChooseButtonClicked();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    int m_frameIndex = 0;
    StudyListToolBox *m_toolBox = nullptr;
};
