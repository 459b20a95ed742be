#pragma once

#include "FormAction.h"

#include <QSharedPointer>

class QMenu;
class Series;
class DicomFrameRef;
class Study;

// Adds the shown image, or a whole series, to the print list. The print list
// itself is not defined yet: the command and its entries are shown disabled,
// with their texts and tool tip, and do nothing.
class PrintableImageListAction : public FormAction
{
    Q_OBJECT

public:
    explicit PrintableImageListAction(Form *form);
    ~PrintableImageListAction() override;

    bool hasMenu() const override;
    QAction *addEntireSeriesAction() const { return m_addEntireSeriesAction; }
    QAction *clearPrintListAction() const { return m_clearPrintListAction; }

public slots:
    void perform(bool checked) override;
    void onClearPrintList();
    void addEntireSeries();
    void onScCreated(QSharedPointer<Study> study, QSharedPointer<Series> series, const DicomFrameRef &image);

private:
    QAction *m_addEntireSeriesAction = nullptr;
    QAction *m_clearPrintListAction = nullptr;
};
