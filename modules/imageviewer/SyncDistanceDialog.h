#pragma once

#include <QDialog>
#include <QVector>

class QTreeView;
class StudyView;

// "Set distance to sync series": the series of the viewer's study views with
// their distance offsets against one reference series. Edits reach the
// series views at once; Cancel does not undo them.
class SyncDistanceDialog : public QDialog
{
    Q_OBJECT

public:
    SyncDistanceDialog(const QVector<StudyView *> &studyViews, int studyIndex, int cellPosition,
                       QWidget *parent = nullptr);
    ~SyncDistanceDialog() override;

    QTreeView *table() const;

private:
    QVector<StudyView *> m_studyViews;
};
