#pragma once

#include "FormAction.h"

#include <QSharedPointer>

class QMenu;
class Series;
class DicomFrameRef;
class Study;

// Adds the shown image, or a whole series, to the print list. Enabled only
// while one image series view showing one image per page is selected. The
// print list itself is not part of the viewer yet: its entries do nothing.
class PrintableImageListAction : public FormAction
{
    Q_OBJECT

public:
    explicit PrintableImageListAction(Form *form);
    ~PrintableImageListAction() override;

    bool hasMenu() const override;
    QAction *addEntireSeriesAction() const { return m_addEntireSeriesAction; }

public slots:
    void perform(bool checked) override;
    void updateState();
    void onSeriesSortingFinished();
    void onClearPrintList();
    void addEntireSeries();
    void onScCreated(QSharedPointer<Study> study, QSharedPointer<Series> series, const DicomFrameRef &image);

private:
    QAction *m_addEntireSeriesAction = nullptr;
};
