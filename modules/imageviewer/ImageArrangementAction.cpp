/*
 * Turns a kind number into rows and columns and applies them to the target views. The same class
 * serves as the menu's owner and as its entries: createSubActions() clones the action and gives
 * each clone its kind, which perform() later reads. Texts and grids are indexed by that number, so
 * the two tables must stay in step.
 */
#include "ImageArrangementAction.h"

#include "DialogRunner.h"
#include "ImageSeriesView.h"
#include "ImageViewerForm.h"
#include "RowColumnDialog.h"

namespace {

// Only marked for translation here; setKind() looks them up with tr(), so the context must remain
// the class name.
const char *const kArrangementTexts[] = {
    QT_TRANSLATE_NOOP("ImageArrangementAction", "Stacked"),
    QT_TRANSLATE_NOOP("ImageArrangementAction", "2 below"),
    QT_TRANSLATE_NOOP("ImageArrangementAction", "2 near"),
    QT_TRANSLATE_NOOP("ImageArrangementAction", "2x2"),
    QT_TRANSLATE_NOOP("ImageArrangementAction", "3x2"),
    QT_TRANSLATE_NOOP("ImageArrangementAction", "2x3"),
    QT_TRANSLATE_NOOP("ImageArrangementAction", "3x3"),
    QT_TRANSLATE_NOOP("ImageArrangementAction", "4x4"),
    QT_TRANSLATE_NOOP("ImageArrangementAction", "Custom arrangement..."),
};

// Rows and columns by kind; the texts count columns first.
const int kGrids[8][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 2}, {3, 3}, {4, 4}};

} // namespace

ImageArrangementAction::ImageArrangementAction(Form *form) : FormAction(form)
{
    setKind(8);
}

ImageArrangementAction::~ImageArrangementAction() = default;

void ImageArrangementAction::setKind(int kind)
{
    m_kind = kind;
    // A kind outside the table is stored but leaves the text as it was.
    if (kind >= 0 && kind <= 8)
        setText(tr(kArrangementTexts[kind]));
}

void ImageArrangementAction::gridOf(int kind, int &rows, int &columns)
{
    rows = 1;
    columns = 1;
    // Kind 4 gives 2 rows and 3 columns, the grid named "3x2"; kind 8 has no row in the table and
    // keeps 1 x 1.
    if (kind >= 0 && kind < 8) {
        rows = kGrids[kind][0];
        columns = kGrids[kind][1];
    }
}

Action *ImageArrangementAction::clone() const
{
    return new ImageArrangementAction(form());
}

void ImageArrangementAction::createSubActions()
{
    // Runs only while the action has no sub-actions (Action::ensureSubActions).
    for (int kind : {0, 1, 2, 3, 5, 4, 6, 7}) {
        // A clone starts as kind 8 until it is given its own. Kind 5 precedes 4 in the list, so
        // "2x3" stands before "3x2" in the menu.
        auto *entry = static_cast<ImageArrangementAction *>(clone());
        entry->setKind(kind);
        appendSubAction(entry);
    }
    appendSubAction(nullptr);
    auto *custom = static_cast<ImageArrangementAction *>(clone());
    custom->setKind(8);
    appendSubAction(custom);
}

bool ImageArrangementAction::hasMenu() const
{
    return true;
}

QString ImageArrangementAction::menuTitle() const
{
    return tr("Image arrangement");
}

void ImageArrangementAction::perform(bool)
{
    auto *viewer = qobject_cast<ImageViewerForm *>(form());
    if (!viewer)
        return;
    const QList<SeriesView *> targets = viewer->targetSeriesViews();
    if (targets.isEmpty())
        return;
    int rows = 1;
    int columns = 1;
    // Asked once for all targets, starting from the grid of the first, or 1 x 1 if that is no
    // image view. Cancelling leaves the views unchanged.
    if (m_kind == 8) {
        auto *first = qobject_cast<ImageSeriesView *>(targets.first());
        RowColumnDialog dialog(first ? first->rowCount() : 1, first ? first->columnCount() : 1, viewer);
        if (DialogRunner::exec(&dialog) != QDialog::Accepted)
            return;
        rows = dialog.rows();
        columns = dialog.columns();
    } else {
        gridOf(m_kind, rows, columns);
    }
    for (SeriesView *target : targets) {
        if (auto *view = qobject_cast<ImageSeriesView *>(target))
            view->setArrangement(rows, columns);
    }
}
