/*
 * Shows one study as a title bar above a set of series cells, and lays those cells out
 * automatically or in a grid of nested splitters. m_cells holds the cells in position order, with
 * placeholder cells in the free grid places, and m_openedCount counts those opened for a series.
 * Opening, closing and swapping edit m_cells and then call saveArrangement and restoreArrangement,
 * which rebuild the splitters from that list and keep their sizes where they still fit. setStudy
 * has to come before setupStudy, which creates the content widget and first layout. Signals from
 * the cells arrive at slots here and are passed on to the owner.
 */
#include "StudyView.h"

#include "DcmImageFormObject.h"
#include "Form.h"
#include "ImageSeriesView.h"
#include "OptimizedLayout.h"
#include "ResourceIcons.h"
#include "Series.h"
#include "SeriesView.h"
#include "SeriesViewRules.h"
#include "SettingsStore.h"
#include "Study.h"
#include "StudyFormObject.h"
#include "TitleWidget.h"
#include "ViewMessageBox.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The object name is what tells a free cell from one opened for a series, so a cell must keep the
// name createSeriesView gave it.
const QString kEmptyCell = QStringLiteral("EmptySeriesView");
const QString kCell = QStringLiteral("SeriesView");

bool isEmptyCell(const SeriesView *cell)
{
    return cell && cell->objectName() == kEmptyCell;
}

// A style sheet rule that matches on the object name takes effect when the widget is polished, so
// a new name shows only after this.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

QToolButton *titleButton(QWidget *parent, const QString &icon)
{
    auto *button = new QToolButton(parent);
    button->setFixedSize(16, 16);
    button->setIcon(ResourceIcons::icon(icon));
    return button;
}

// The top splitter of a grid layout, null for the automatic layout.
QSplitter *topSplitterOf(QLayout *layout)
{
    if (!layout || layout->count() == 0 || !layout->itemAt(0))
        return nullptr;
    // installGrid puts a single widget into its layout, the top splitter. In the automatic layout
    // the first item is a cell, so the cast gives null.
    return qobject_cast<QSplitter *>(layout->itemAt(0)->widget());
}

void splitterSizes(QSplitter *top, QList<int> &topSizes, QVector<QList<int>> &innerSizes)
{
    topSizes = top->sizes();
    innerSizes.clear();
    for (int i = 0; i < top->count(); ++i) {
        auto *inner = qobject_cast<QSplitter *>(top->widget(i));
        // A child that is no splitter still gets an entry, an empty list, so that index i stays
        // the i-th position of the top splitter.
        innerSizes.append(inner ? inner->sizes() : QList<int>());
    }
}

} // namespace

StudyView::StudyView(QWidget *parent, Form *form) : QFrame(parent), m_form(form)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    setObjectName(QStringLiteral("StudyView"));
    setAcceptDrops(true);
    // Read once and used by setupStudy as the first arrangement; a later change of these two
    // settings does not reach this view.
    SettingsStore *settings = SettingsStore::instance();
    SeriesViewRules::seriesGridCounts(
            settings->value(QStringLiteral("View/Series_arrangement/Row_count")),
            settings->value(QStringLiteral("View/Series_arrangement/Column_count")),
            m_configuredRows, m_configuredColumns);
}

StudyView::~StudyView() = default;

QString StudyView::titleText() const
{
    if (!m_study)
        return QString();
    return SeriesViewRules::joinTitle({m_study->formattedPatientName(), m_study->patientId(),
                                       m_study->patientSex(), m_study->formattedPatientBirthDate(),
                                       m_study->modality(), m_study->bodyPartExamined(),
                                       m_study->formattedStudyDate(),
                                       m_study->studyDescription()});
}

// Takes effect once per view: without a study, or when the content widget already exists, it does
// nothing. The content widget has to exist before setArrangement, which returns early without one,
// and the arrangement comes before openSeries, which works out the place from the rows and
// columns.
void StudyView::setupStudy(int startImage, const QString &seriesUid)
{
    if (!m_study || m_contentWidget)
        return;
    auto *title = new TitleWidget(this);
    title->setObjectName(QStringLiteral("StudyViewTitle"));
    auto *titleLayout = new QHBoxLayout(title);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(2);
    const QString text = titleText();
    auto *label = new QLabel(text, title);
    label->setToolTip(text);
    titleLayout->addWidget(label);
    titleLayout->addStretch();
    if (m_titleButtons) {
        m_closeButton = titleButton(title, QStringLiteral(":/BaseImageViewerModule/images/close_tab"));
        m_maximizeButton = titleButton(title, QStringLiteral(":/BaseImageViewerModule/images/cut_up"));
        m_restoreButton = titleButton(title, QStringLiteral(":/BaseImageViewerModule/images/cut_restore"));
        m_restoreButton->hide();
        titleLayout->addWidget(m_restoreButton);
        titleLayout->addWidget(m_maximizeButton);
        titleLayout->addWidget(m_closeButton);
        connect(m_restoreButton, &QToolButton::clicked, this, &StudyView::onStudyViewUnmaximized);
        connect(m_maximizeButton, &QToolButton::clicked, this, &StudyView::onStudyViewMaximized);
        connect(m_closeButton, &QToolButton::clicked, this, &StudyView::onStudyViewClosed);
    }

    m_contentWidget = new QWidget(this);
    m_contentWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(title);
    layout->addWidget(m_contentWidget);

    // With both counts at 2 this makes four empty cells, and openSeries with index -1 fills the
    // first. With either count at 0 the layout is automatic and the series is appended.
    setArrangement(m_configuredRows, m_configuredColumns);
    openSeries(startImage, seriesUid, -1);
    connect(title, &TitleWidget::clicked, this, &StudyView::onStudyViewSelected);
}

// Empty cells are ImageSeriesViews too, so the fan-outs reach them as well. The title and label
// state are handed over at creation: a later setTitle affects only cells made after it. The new
// cell is just a child of this view until the caller puts it into m_cells and a layout.
SeriesView *StudyView::createSeriesView(const QString &objectName)
{
    auto *cell = new ImageSeriesView(this);
    cell->setForm(m_form);
    cell->setStudyView(this);
    cell->setStudyTitle(m_title);
    cell->setLabelsVisible(m_labelsVisible);
    cell->setObjectName(objectName);
    connect(cell, &SeriesView::baseFormObjectsDropped, this, &StudyView::onBaseFormObjectsDropped);
    connect(cell, &SeriesView::seriesLoaded, this, &StudyView::seriesLoaded);
    // An empty cell is connected for drops and loading only, so this view does not react to it
    // being closed, selected or maximised.
    if (objectName != kEmptyCell) {
        connect(cell, &ImageSeriesView::startImageChanged, this, &StudyView::onStartImageChanged);
        connect(cell, &ImageSeriesView::imageFrameChanged, this, &StudyView::onSeriesImageFrameChanged);
        connect(cell, &SeriesView::seriesViewMaximized, this, &StudyView::onSeriesViewMaximized);
        connect(cell, &SeriesView::seriesViewUnmaximized, this, &StudyView::onSeriesViewUnmaximized);
        connect(cell, &SeriesView::seriesViewClosed, this, &StudyView::onSeriesViewClosed);
        connect(cell, &SeriesView::seriesViewSelected, this, &StudyView::onSeriesViewSelected);
        connect(cell, &ImageSeriesView::arrangementChanged, this,
                &StudyView::seriesImageArragementChanged);
    }
    return cell;
}

// Callers take the cell out of m_cells first; this method does not touch that list.
void StudyView::discardCell(SeriesView *cell)
{
    if (!cell)
        return;
    if (auto *automatic = qobject_cast<OptimizedLayout *>(m_layout))
        automatic->removeWidget(cell);
    // Out of the splitters first: they may be rebuilt and deleted while the
    // cell is still the sender of the signal being handled.
    cell->hide();
    // As a child of this view the cell outlives the splitter it came from, which would otherwise
    // delete it along with itself.
    cell->setParent(this);
    cell->hide();
    // restoreArrangement installs m_savedCells, so a pointer left there would bring back a deleted
    // cell. Null keeps the position and makes buildGrid put an empty cell there.
    for (SeriesView *&saved : m_savedCells) {
        if (saved == cell)
            saved = nullptr;
    }
    cell->deleteLater();
}

// Lays the open cells out anew, automatically when either count is 0: 3 x 0 becomes 0 x 0. Open
// cells keep their order but close up, because the empty ones are dropped first: A, empty, B in a
// grid of 1 x 3 becomes A, B, empty.
void StudyView::setArrangement(int rows, int columns)
{
    if (!m_study || !m_contentWidget)
        return;
    rows = qBound(0, rows, 10);
    columns = qBound(0, columns, 10);
    if (rows == 0 || columns == 0) {
        rows = 0;
        columns = 0;
    }
    if (rows == 0 && columns == 0) {
        m_automatic = true;
    } else {
        // With five series open, 2 x 2 has only four places, so after a yes the last cell is
        // closed. The check uses m_openedCount because m_cells.size() would include empty cells.
        if (rows * columns < m_openedCount) {
            const auto answer = ViewMessageBox::question(
                    this, tr("Warning"), tr("Out of arrangement series will be closed. Continue?"),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
            if (answer != QMessageBox::Yes) {
                // A refusal leaves the cells as they were and announces the counts still in force,
                // so that a listener can go back to them.
                emit setRowsColsArrangement(m_rows, m_columns);
                return;
            }
            closeSeriesBeyond(rows * columns);
        }
        m_automatic = false;
    }

    removeEmptyCells();
    // Looked up while m_layout still exists. Deleting a layout leaves its widgets alive, so the
    // splitter is removed separately below. The old layout has to go before a new one is made,
    // since a widget holds one layout at a time.
    QSplitter *oldTop = topSplitterOf(m_layout);
    delete m_layout;
    m_layout = nullptr;
    m_rows = rows;
    m_columns = columns;

    if (m_automatic) {
        auto *layout = new OptimizedLayout(m_contentWidget);
        for (SeriesView *cell : qAsConst(m_cells))
            layout->addWidget(cell);
        m_layout = layout;
    } else {
        // The shares are of the area the grid gets, not of a splitter that
        // has not been laid out yet.
        QSplitter *top = installGrid(m_cells);
        equalizeSplitters(top);
        for (SeriesView *cell : qAsConst(m_cells)) {
            if (auto *view = qobject_cast<ImageSeriesView *>(cell))
                view->invalidateImages();
        }
    }
    if (oldTop) {
        oldTop->hide();
        oldTop->deleteLater();
    }
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

// Puts a splitter grid of the cells into the content widget, sized to it.
QSplitter *StudyView::installGrid(const QVector<SeriesView *> &cells)
{
    m_contentWidget->setObjectName(QStringLiteral("InnerWidgetBlack"));
    repolish(m_contentWidget);
    // A copy: building the grid may reorder the list it is given.
    const QVector<SeriesView *> copy = cells;
    // setArrangement passes m_cells itself, and buildGrid clears m_cells before it reads its
    // argument.
    QSplitter *top = buildGrid(copy);
    auto *layout = new QVBoxLayout(m_contentWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(top);
    m_layout = layout;
    // The layout has not run yet, so the splitter gets its size by hand: the callers share out its
    // width and height right after this.
    top->setGeometry(m_contentWidget->rect());
    return top;
}

// Rewrites m_cells to rows x columns entries, with a new empty cell for each null or missing one.
// The list runs row by row when rowsFirst is set, otherwise column by column: in 2 rows x 3
// columns, entry 2 is the end of the first row or the top of the second column. Cells past the
// last position are not placed, so the list must not be longer than the grid.
QSplitter *StudyView::buildGrid(const QVector<SeriesView *> &cells)
{
    const bool rowsFirst =
            SettingsStore::instance()->value(QStringLiteral("View/Splitter_proirity")).toInt() == 2;
    auto *top = new QSplitter(rowsFirst ? Qt::Vertical : Qt::Horizontal, m_contentWidget);
    const int outer = rowsFirst ? m_rows : m_columns;
    const int inner = rowsFirst ? m_columns : m_rows;
    m_cells.clear();
    int next = 0;
    for (int o = 0; o < outer; ++o) {
        auto *splitter = new QSplitter(rowsFirst ? Qt::Horizontal : Qt::Vertical, top);
        for (int i = 0; i < inner; ++i, ++next) {
            SeriesView *cell = next < cells.size() ? cells.at(next) : nullptr;
            if (!cell)
                cell = createSeriesView(kEmptyCell);
            splitter->addWidget(cell);
            cell->show();
            m_cells.append(cell);
        }
        top->addWidget(splitter);
    }
    return top;
}

// Shares the room equally, then does the same in the splitters inside. setSizes scales the numbers
// to the room there is, so they only have to be equal: a width of 900 with three children gives
// 300 each, and a height of 600 with two passes 600 twice and ends at about half each. The floor
// of 1 matters because a size of 0 would collapse a child.
void StudyView::equalizeSplitters(QSplitter *splitter)
{
    const int count = splitter->count();
    if (count == 0)
        return;
    // Before the first layout the splitter has no size yet: equal shares
    // of anything are equal shares.
    const int share = splitter->orientation() == Qt::Horizontal
            ? std::max(1, splitter->width() / count)
            : std::max(1, splitter->height());
    splitter->setSizes(QList<int>::fromVector(QVector<int>(count, share)));
    for (int i = 0; i < count; ++i) {
        if (auto *child = qobject_cast<QSplitter *>(splitter->widget(i)))
            equalizeSplitters(child);
    }
}

// A grid cell that holds a series and is named by the index is replaced. Otherwise the series is
// added when the layout is automatic (capacity 0) or a place is free. In a full grid a negative
// index replaces cell 0, and an index past the end brings the warning: with 2 x 2 full, -1
// replaces cell 0 and 4 warns.
void StudyView::openSeries(int startImage, const QString &seriesUid, int cellIndex)
{
    const int capacity = m_rows * m_columns;
    // In a grid the cell the user selected is where the series goes, free
    // cells or not; the grid keeps its size.
    const bool intoSelectedCell = capacity > 0 && cellIndex >= 0 && cellIndex < m_cells.size()
                                  && !isEmptyCell(m_cells.at(cellIndex));
    if (!intoSelectedCell && (capacity == 0 || capacity > m_openedCount)) {
        // The index of an empty cell does not decide the place: addSeriesView takes the first free
        // one.
        addSeriesView(startImage, seriesUid);
        saveArrangement();
        restoreArrangement();
        onStudyViewUnmaximized();
        return;
    }
    if (intoSelectedCell || cellIndex < m_openedCount) {
        const int i = cellIndex < 0 ? 0 : cellIndex;
        SeriesView *old = m_cells.value(i);
        if (!old)
            return;
        SeriesView *cell = createSeriesView(kCell);
        cell->copySettingsFrom(old);
        cell->setSeries(m_study, seriesUid, startImage);
        m_cells[i] = cell;
        // Listeners get the old cell while it still exists. m_openedCount stays the same, since
        // one open series takes the place of another.
        emit seriesViewReplaced(old);
        discardCell(old);
        saveArrangement();
        restoreArrangement();
        reactivateTool();
        return;
    }
    ViewMessageBox::warning(this, tr("Warning"),
                            tr("Unable to open the series since there are no empty cells. Change "
                               "arrangement or close some opened series."));
}

// An empty cell is exchanged in place, so the other cells keep their positions. With no empty
// cell, as in the automatic layout, the new one goes to the end.
void StudyView::addSeriesView(int startImage, const QString &seriesUid)
{
    SeriesView *cell = createSeriesView(kCell);
    cell->setSeries(m_study, seriesUid, startImage);
    int empty = -1;
    for (int i = 0; i < m_cells.size(); ++i) {
        if (isEmptyCell(m_cells.at(i))) {
            empty = i;
            break;
        }
    }
    if (empty >= 0) {
        SeriesView *old = m_cells.at(empty);
        m_cells[empty] = cell;
        discardCell(old);
    } else {
        m_cells.append(cell);
    }
    if (auto *automatic = qobject_cast<OptimizedLayout *>(m_layout))
        automatic->addWidget(cell);
    saveArrangement();
    restoreArrangement();
    reactivateTool();
    ++m_openedCount;
}

void StudyView::removeEmptyCells()
{
    // Walks backwards so that a removal does not shift the indexes still to be visited.
    for (int i = m_cells.size() - 1; i >= 0; --i) {
        SeriesView *cell = m_cells.at(i);
        if (isEmptyCell(cell)) {
            m_cells.remove(i);
            discardCell(cell);
        }
    }
}

// With the empty cells gone the list size is the number of open series, so the loop closes only
// the surplus, from the last position on.
void StudyView::closeSeriesBeyond(int count)
{
    removeEmptyCells();
    while (m_cells.size() > count) {
        SeriesView *cell = m_cells.takeLast();
        emit seriesViewClosed(cell);
        discardCell(cell);
        --m_openedCount;
    }
}

// There is one snapshot, and each call overwrites it. Empty cells are saved as null because they
// are deleted and made anew on a restore. The automatic layout has no splitters, so its size lists
// stay empty.
void StudyView::saveArrangement()
{
    m_savedRows = m_rows;
    m_savedColumns = m_columns;
    m_savedAutomatic = m_automatic;
    m_savedCells.clear();
    for (SeriesView *cell : qAsConst(m_cells))
        m_savedCells.append(isEmptyCell(cell) ? nullptr : cell);
    m_savedTopSizes.clear();
    m_savedInnerSizes.clear();
    if (QSplitter *top = topSplitterOf(m_layout))
        splitterSizes(top, m_savedTopSizes, m_savedInnerSizes);
}

// Rebuilds the splitters from the snapshot; for an automatic one only the counts and the flag are
// put back. The placing follows m_savedCells, from which buildGrid fills m_cells again, so a
// change to m_cells has to be saved first or it is lost.
void StudyView::restoreArrangement()
{
    m_rows = m_savedRows;
    m_columns = m_savedColumns;
    m_automatic = m_savedAutomatic;
    if (m_automatic || !m_contentWidget)
        return;

    QSplitter *oldTop = topSplitterOf(m_layout);
    QList<int> topSizes = m_savedTopSizes;
    QVector<QList<int>> innerSizes = m_savedInnerSizes;
    // Sizes on screen win over the saved ones, which serve when a maximised cell has left no
    // splitter to read. They are taken before removeEmptyCells, which pulls cells out of the
    // splitters and would shorten the lists.
    if (oldTop)
        splitterSizes(oldTop, topSizes, innerSizes);
    removeEmptyCells();
    delete m_layout;
    m_layout = nullptr;
    // Sizes are given back at the size they were taken at: the top first,
    // which sizes the inner splitters, then each inner one.
    QSplitter *top = installGrid(m_savedCells);
    // Sizes taken while a cell was out of its splitter name fewer cells than
    // the position holds again: given back, they would leave a cell with no
    // room at all. Such a position gets equal shares instead.
    if (topSizes.size() == top->count())
        top->setSizes(topSizes);
    else
        equalizeSplitters(top);
    for (int i = 0; i < top->count(); ++i) {
        auto *inner = qobject_cast<QSplitter *>(top->widget(i));
        if (!inner)
            continue;
        const QList<int> sizes = innerSizes.value(i);
        if (sizes.size() == inner->count())
            inner->setSizes(sizes);
        else
            equalizeSplitters(inner);
    }
    // buildGrid has moved the placed cells into the new splitters by now, so deleting the old ones
    // does not take them along.
    if (oldTop) {
        oldTop->hide();
        oldTop->deleteLater();
    }
}

// Works in a grid only. The exchange is made in the list, and the save and restore carry it over
// to the splitters: swapping the first and third of A, B, C gives C, B, A, while the sizes stay
// with the positions.
void StudyView::swapSeriesViews(SeriesView *first, SeriesView *second)
{
    if (m_automatic || first == second)
        return;
    const int a = m_cells.indexOf(first);
    const int b = m_cells.indexOf(second);
    if (a < 0 || b < 0)
        return;
    m_cells[a] = second;
    m_cells[b] = first;
    saveArrangement();
    restoreArrangement();
}

SeriesView *StudyView::seriesView(int index) const
{
    return m_cells.value(index, nullptr);
}

int StudyView::seriesViewPosition(QWidget *widget) const
{
    if (m_automatic)
        return m_layout ? m_layout->indexOf(widget) : -1;
    QSplitter *top = topSplitterOf(m_layout);
    auto *inner = top && top->count() > 0 ? qobject_cast<QSplitter *>(top->widget(0)) : nullptr;
    return inner ? inner->indexOf(widget) : -1;
}

void StudyView::setSelected(bool selected)
{
    setObjectName(selected ? QStringLiteral("StudyView_selected") : QStringLiteral("StudyView"));
    repolish(this);
}

// The step counts series in the study, not cells: from index 2, a step of -1 asks for index 1.
// When seriesAt gives null the cell stays as it is and no signal goes out.
void StudyView::showNeighbourSeries(SeriesView *cell, int step)
{
    if (!m_study || !m_cells.contains(cell) || !cell->series())
        return;
    const int index = m_study->seriesIndex(cell->series()->seriesInstanceUid()) + step;
    const QSharedPointer<Series> next = m_study->seriesAt(index);
    if (!next)
        return;
    cell->replaceSeries(next, 0);
    emit seriesShifted(cell);
}

// The given study serves only to check the UID; m_study is not exchanged for it. The series UID
// goes to each cell that is not empty, whichever series it shows.
void StudyView::updateFromStudy(const QSharedPointer<Study> &study, const QString &seriesUid)
{
    if (!study || !m_study || study->studyInstanceUid() != m_study->studyInstanceUid())
        return;
    for (SeriesView *cell : qAsConst(m_cells)) {
        if (!isEmptyCell(cell))
            cell->refreshSeries(seriesUid);
    }
}

// A cell created after the tool was chosen was not there for its activation, so the form runs the
// activation again.
void StudyView::reactivateTool()
{
    if (m_form && m_form->activeTool())
        m_form->onToolActivated(m_form->activeTool());
}

// ---------------------------------------------------------------------------
// Fan-outs

void StudyView::flip(Qt::Axis axis, bool on)
{
    for (SeriesView *cell : qAsConst(m_cells)) {
        if (auto *view = qobject_cast<ImageSeriesView *>(cell))
            view->flip(axis, on);
    }
}

// One flipped cell is enough for true, even if the others are not flipped.
bool StudyView::isFlipped(Qt::Axis axis) const
{
    for (SeriesView *cell : m_cells) {
        auto *view = qobject_cast<ImageSeriesView *>(cell);
        if (view && view->isFlipped(axis))
            return true;
    }
    return false;
}

void StudyView::rotate(double degrees)
{
    for (SeriesView *cell : qAsConst(m_cells)) {
        if (auto *view = qobject_cast<ImageSeriesView *>(cell))
            view->rotate(degrees);
    }
}

void StudyView::setRotationAngle(double degrees)
{
    for (SeriesView *cell : qAsConst(m_cells)) {
        if (auto *view = qobject_cast<ImageSeriesView *>(cell))
            view->setRotationAngle(degrees);
    }
}

void StudyView::setWindowLevel(const WindowLevel &windowLevel)
{
    for (SeriesView *cell : qAsConst(m_cells)) {
        if (auto *view = qobject_cast<ImageSeriesView *>(cell))
            view->setWindowLevel(windowLevel);
    }
}

// Remembered as well as passed on, so that cells created later start with the same state.
void StudyView::setLabelsVisible(bool visible)
{
    m_labelsVisible = visible;
    for (SeriesView *cell : qAsConst(m_cells)) {
        if (auto *view = qobject_cast<ImageSeriesView *>(cell))
            view->setLabelsVisible(visible);
    }
}

// The first cell stands for the whole view; a fixed size serves while there is none.
QSize StudyView::sizeHint() const
{
    return m_cells.isEmpty() ? QSize(100, 100) : m_cells.first()->sizeHint();
}

QSize StudyView::minimumSizeHint() const
{
    return m_cells.isEmpty() ? QSize(50, 50) : m_cells.first()->minimumSizeHint();
}

// ---------------------------------------------------------------------------
// Maximising, closing, selection and relays

void StudyView::onSeriesViewMaximized(SeriesView *seriesView)
{
    if (!m_cells.contains(seriesView))
        return;
    for (SeriesView *cell : qAsConst(m_cells)) {
        if (cell != seriesView)
            cell->hide();
    }
    // Saved before the switch: setArrangement(0, 0) resets the counts and drops the empty cells,
    // and onSeriesViewUnmaximized needs the grid as it was.
    saveArrangement();
    setArrangement(0, 0);
    emit studyViewMaximized(this, true);
}

void StudyView::onSeriesViewUnmaximized(SeriesView *seriesView)
{
    if (!m_cells.contains(seriesView))
        return;
    // Shown here because restoreArrangement returns before touching the cells when the saved
    // layout was automatic.
    for (SeriesView *cell : qAsConst(m_cells))
        cell->show();
    restoreArrangement();
    emit studyViewUnmaximized(this, true);
}

// The flag in the signal tells the level: false for the whole study, true for a single series
// cell. The buttons are null until setupStudy has run.
void StudyView::onStudyViewMaximized()
{
    if (m_maximizeButton)
        m_maximizeButton->hide();
    if (m_restoreButton)
        m_restoreButton->show();
    saveArrangement();
    restoreArrangement();
    emit studyViewMaximized(this, false);
}

void StudyView::onStudyViewUnmaximized()
{
    if (m_maximizeButton)
        m_maximizeButton->show();
    if (m_restoreButton)
        m_restoreButton->hide();
    saveArrangement();
    // Each cell's own restore may rebuild the grid: walk a guarded copy.
    QVector<QPointer<SeriesView>> cells;
    for (SeriesView *cell : qAsConst(m_cells))
        cells.append(cell);
    for (const QPointer<SeriesView> &cell : qAsConst(cells)) {
        if (cell && !isEmptyCell(cell))
            cell->onSeriesViewUnmaximized();
    }
    emit studyViewUnmaximized(this, false);
}

void StudyView::onSeriesViewClosed(SeriesView *seriesView)
{
    const int index = m_cells.indexOf(seriesView);
    if (index < 0)
        return;
    // Sent before discardCell, so listeners still get a cell in place.
    emit seriesViewClosed(seriesView);
    seriesView->hide();
    // The automatic layout closes the gap, while a grid keeps its positions and gets an empty cell
    // there.
    if (m_automatic)
        m_cells.remove(index);
    else
        m_cells[index] = createSeriesView(kEmptyCell);
    --m_openedCount;
    discardCell(seriesView);
    // The closed cell may have been the maximised one, with the others hidden.
    for (SeriesView *cell : qAsConst(m_cells))
        cell->show();
    if (m_openedCount > 0) {
        saveArrangement();
        restoreArrangement();
    } else {
        // With the last series gone nothing is rebuilt; listeners are told that the study closes.
        emit studyViewClosed(this);
    }
}

void StudyView::onStudyViewClosed()
{
    emit studyViewClosed(this);
}

void StudyView::onStudyViewSelected()
{
    emit studyViewSelected(this);
}

void StudyView::onSeriesViewSelected(SeriesView *seriesView)
{
    emit seriesViewSelected(seriesView);
}

// sender() names the cell only while its signal is being delivered, so this slot and
// onSeriesImageFrameChanged depend on being reached through a connection.
void StudyView::onStartImageChanged(const QString &seriesUID, int startImageIndex)
{
    emit seriesStartImageChanged(seriesUID, startImageIndex);
    emit seriesStartImageChanged(qobject_cast<SeriesView *>(sender()), startImageIndex);
}

void StudyView::onSeriesImageFrameChanged(int frame)
{
    if (auto *view = qobject_cast<ImageSeriesView *>(sender()))
        emit seriesImageFrameChanged(view, view->imageIndex(0), frame);
}

void StudyView::onBaseFormObjectsDropped(SeriesView *seriesView,
                                         const SharedFormObjectsList &objects)
{
    const int index = m_cells.indexOf(seriesView);
    if (index < 0 || !m_study)
        return;
    // In a grid the first dropped image object of this study opens in the cell it fell on, and the
    // other objects are passed over. In the automatic layout, or without such an object, the whole
    // list goes on to the listeners.
    QSharedPointer<StudyFormObject> taken;
    if (!m_automatic) {
        for (const QSharedPointer<BaseFormObject> &object : objects) {
            if (!object || !object->typeNames().contains(QStringLiteral("DCM_IMAGE_FORM_OBJECT")))
                continue;
            const auto studyObject = qSharedPointerDynamicCast<StudyFormObject>(object);
            if (studyObject && studyObject->study()
                && studyObject->study()->studyInstanceUid() == m_study->studyInstanceUid()) {
                taken = studyObject;
                break;
            }
        }
    }
    if (!taken) {
        emit baseFormObjectsDropped(objects);
        return;
    }

    SeriesView *cell = createSeriesView(kCell);
    cell->copySettingsFrom(seriesView);
    const auto image = qSharedPointerDynamicCast<DcmImageFormObject>(taken);
    // An object that is no DcmImageFormObject gives its object index with frame 0 instead.
    const DicomFrameRef reference = image ? image->imageIdx() : DicomFrameRef(taken->objectIdx(), 0);
    const QSharedPointer<Series> series = m_study->series(taken->seriesUID());
    // In the order the new cell shows, not the one of the series it replaces.
    const int start = series ? ImageSeriesView::openingStartImage(*series, reference) : 0;
    cell->setSeries(m_study, taken->seriesUID(), start);

    const bool wasEmpty = isEmptyCell(seriesView);
    m_cells[index] = cell;
    emit seriesViewReplaced(seriesView);
    // Only a filled free place raises the count: with three series open in 2 x 2, a drop on the
    // empty cell makes four, and a drop on an open one leaves three.
    if (wasEmpty)
        ++m_openedCount;
    discardCell(seriesView);
    saveArrangement();
    restoreArrangement();
    reactivateTool();
}
