/*
 * Sets one grid of series on the viewer's target study views, taken from a table of fixed layouts
 * or from a dialog. The kind given at construction picks the caption and icon, and in perform it
 * picks the grid. Rows and columns are settled before the first view is touched, so each target
 * gets the same grid.
 */
#include "SeriesArrangementAction.h"

#include "DialogRunner.h"
#include "ImageViewerForm.h"
#include "ResourceIcons.h"
#include "RowColumnDialog.h"
#include "StudyView.h"

#include <QIcon>

namespace {

struct Kind
{
    const char *text;
    const char *icon;
    int rows;
    int columns;
};

// Indexed by kind, so the order of the rows is the numbering. The texts are only marked here and
// translated by tr() in the constructor; the context string must stay equal to the class name, or
// the lookup finds nothing.
const Kind kKinds[] = {
    {QT_TRANSLATE_NOOP("SeriesArrangementAction", "Automatic series arrangement"),
     ":/BaseImageViewerModule/images/arrange-automatic", 0, 0},
    {QT_TRANSLATE_NOOP("SeriesArrangementAction", "Stacked series arrangement"),
     ":/BaseImageViewerModule/images/arrange-stacked", 1, 1},
    {QT_TRANSLATE_NOOP("SeriesArrangementAction", "2 near series arrangement"),
     ":/BaseImageViewerModule/images/arrange-2near", 1, 2},
    {QT_TRANSLATE_NOOP("SeriesArrangementAction", "2x2 series arrangement"),
     ":/BaseImageViewerModule/images/arrange-2x2", 2, 2},
    {QT_TRANSLATE_NOOP("SeriesArrangementAction", "2x3 series arrangement"),
     ":/BaseImageViewerModule/images/arrange-2x3", 2, 3},
    {QT_TRANSLATE_NOOP("SeriesArrangementAction", "Custom series arrangement..."),
     ":/BaseImageViewerModule/images/arrange-custom", 1, 1},
};

} // namespace

SeriesArrangementAction::SeriesArrangementAction(Form *form, int kind) : FormAction(form), m_kind(kind)
{
    setCheckable(true);
    if (kind < 0 || kind > 5)
        return;
    setText(tr(kKinds[kind].text));
    setIcon(ResourceIcons::icon(QString::fromLatin1(kKinds[kind].icon)));
}

SeriesArrangementAction::~SeriesArrangementAction() = default;

void SeriesArrangementAction::gridOf(int kind, int &rows, int &columns)
{
    rows = 1;
    columns = 1;
    // Kind 5 is excluded although the table has a row for it, since its grid comes from the
    // dialog. Kind 4 gives 2 rows and 3 columns.
    if (kind >= 0 && kind < 5) {
        rows = kKinds[kind].rows;
        columns = kKinds[kind].columns;
    }
}

Action *SeriesArrangementAction::clone() const
{
    return new SeriesArrangementAction(form(), -1);
}

bool SeriesArrangementAction::hasMenu() const
{
    return false;
}

QString SeriesArrangementAction::menuTitle() const
{
    return QStringLiteral("Series arrangement");
}

void SeriesArrangementAction::perform(bool)
{
    auto *viewer = qobject_cast<ImageViewerForm *>(form());
    if (!viewer)
        return;
    const QList<StudyView *> targets = viewer->targetStudyViews();
    if (targets.isEmpty())
        return;
    int rows = 1;
    int columns = 1;
    if (m_kind == 5) {
        StudyView *first = targets.first();
        // The dialog starts from the first target's grid, but its answer goes to each target.
        // Cancelling returns before any view changes.
        RowColumnDialog dialog(first->rowCount(), first->columnCount(), viewer);
        if (DialogRunner::exec(&dialog) != QDialog::Accepted)
            return;
        rows = dialog.rows();
        columns = dialog.columns();
    } else {
        gridOf(m_kind, rows, columns);
    }
    for (StudyView *target : targets)
        target->setArrangement(rows, columns);
}
