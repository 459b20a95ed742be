/*
 * Sets up a command with a two-entry menu, connects each entry to its own slot, and then disables
 * the command and both entries. The slots have empty bodies, so calling them from code changes
 * nothing either.
 */
#include "PrintableImageListAction.h"

#include "Form.h"
#include "HotkeyActionSetup.h"

#include <QMenu>

PrintableImageListAction::PrintableImageListAction(Form *form) : FormAction(form)
{
    setupHotkeyAction(this, QString(), QStringLiteral(":/BaseImageViewerModule/images/print-add-32"),
                      QStringLiteral("adding_to_print_list"), tr("Add to print list"));
    // The menu belongs to the form, while the two entries belong to this action; adding them to
    // the menu does not transfer ownership. Deleting the action therefore deletes the entries, and
    // Qt removes them from the menu.
    auto *menu = new QMenu(form);
    m_addEntireSeriesAction = new QAction(tr("Add entire series. Images will be added with default mode"), this);
    m_clearPrintListAction = new QAction(tr("Clear print list"), this);
    menu->addAction(m_addEntireSeriesAction);
    menu->addAction(m_clearPrintListAction);
    setMenu(menu);
    connect(m_addEntireSeriesAction, &QAction::triggered, this, &PrintableImageListAction::addEntireSeries);
    connect(m_clearPrintListAction, &QAction::triggered, this, &PrintableImageListAction::onClearPrintList);
    setEnabled(false);
    m_addEntireSeriesAction->setEnabled(false);
    m_clearPrintListAction->setEnabled(false);
}

PrintableImageListAction::~PrintableImageListAction() = default;

bool PrintableImageListAction::hasMenu() const
{
    return false;
}

void PrintableImageListAction::perform(bool)
{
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
