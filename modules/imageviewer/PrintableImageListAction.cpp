#include "PrintableImageListAction.h"

#include "HotkeyActionSetup.h"
#include "ImageSeriesView.h"
#include "ImageViewerForm.h"

#include <QMenu>

PrintableImageListAction::PrintableImageListAction(Form *form) : FormAction(form)
{
    setupHotkeyAction(this, QString(), QStringLiteral(":/BaseImageViewerModule/images/print-add-32"),
                      QStringLiteral("adding_to_print_list"), tr("Add to print list"));
    auto *menu = new QMenu(form);
    m_addEntireSeriesAction = new QAction(tr("Add entire series. Images will be added with default mode"), this);
    auto *clear = new QAction(tr("Clear print list"), this);
    menu->addAction(m_addEntireSeriesAction);
    menu->addAction(clear);
    setMenu(menu);
    connect(m_addEntireSeriesAction, &QAction::triggered, this, &PrintableImageListAction::addEntireSeries);
    connect(clear, &QAction::triggered, this, &PrintableImageListAction::onClearPrintList);
    updateState();
}

PrintableImageListAction::~PrintableImageListAction() = default;

bool PrintableImageListAction::hasMenu() const
{
    return false;
}

void PrintableImageListAction::perform(bool)
{
}

void PrintableImageListAction::updateState()
{
    auto *viewer = qobject_cast<ImageViewerForm *>(form());
    auto *view = viewer ? qobject_cast<ImageSeriesView *>(viewer->selectedSeriesView()) : nullptr;
    setEnabled(view != nullptr);
    if (!view)
        return;
    m_addEntireSeriesAction->setEnabled(!view->isLoading());
    connect(view, &ImageSeriesView::seriesSortingFinished, this, &PrintableImageListAction::onSeriesSortingFinished,
            Qt::UniqueConnection);
    if (view->imagesPerPage() != 1)
        setEnabled(false);
}

void PrintableImageListAction::onSeriesSortingFinished()
{
    auto *viewer = qobject_cast<ImageViewerForm *>(form());
    auto *view = viewer ? qobject_cast<ImageSeriesView *>(viewer->selectedSeriesView()) : nullptr;
    m_addEntireSeriesAction->setEnabled(view && !view->isLoading());
}

void PrintableImageListAction::onClearPrintList()
{
}

void PrintableImageListAction::addEntireSeries()
{
}

void PrintableImageListAction::onScCreated(QSharedPointer<Study>, QSharedPointer<Series>, const DicomFrameRef &)
{
}
