/*
 * Shows the series of each held study as tiles on a page of its own. Adding or removing a study
 * changes the collection and then rebuilds all pages from it, while merging changes the held study
 * in place and only repaints. The signal wiring follows the current page: when QToolBox reports a
 * new index, the old page is disconnected, the index stored and the new page connected. Selecting
 * tiles turns the selection into form objects that the view keeps for dragging. Widgets and page
 * records are released through the event loop, so a rebuild does not destroy them on the spot.
 */
#include "StudyListToolBox.h"

#include "Series.h"
#include "SeriesFormObjects.h"
#include "SeriesListModel.h"
#include "SeriesListToolBoxData.h"
#include "SeriesListView.h"
#include "SeriesSortFilterProxyModel.h"
#include "SeriesViewDelegate.h"
#include "Study.h"
#include "StudyCollection.h"

#include <QItemSelectionModel>

StudyListToolBox::StudyListToolBox(int frameIndex, QWidget *parent)
    : QToolBox(parent), m_collection(QSharedPointer<StudyCollection>::create()), m_frameIndex(frameIndex)
{
}

StudyListToolBox::~StudyListToolBox()
{
    // The views sit in the tool box's widget tree and go with it, so only the page records are
    // released here.
    for (SeriesListToolBoxData *page : qAsConst(m_pages))
        page->deleteLater();
}

SeriesListView *StudyListToolBox::pageView(int page) const
{
    // The range check matters because QToolBox reports index -1 when it has no current page, and
    // that value can end up in m_currentPage.
    return page >= 0 && page < m_pages.size() ? m_pages.at(page)->view() : nullptr;
}

SeriesSortFilterProxyModel *StudyListToolBox::pageProxy(int page) const
{
    return page >= 0 && page < m_pages.size() ? m_pages.at(page)->proxy() : nullptr;
}

int StudyListToolBox::studyCount() const
{
    return m_collection->count();
}

// Gives -1 for a study that is not held, which setCurrentStudy() takes as nothing to do.
int StudyListToolBox::pageOfStudy(const QString &studyInstanceUid) const
{
    for (int i = 0; i < m_collection->count(); ++i) {
        const QSharedPointer<Study> study = m_collection->studyAt(i);
        if (study && study->studyInstanceUid() == studyInstanceUid)
            return i;
    }
    return -1;
}

// The rebuild replaces every view and proxy and makes the first page current again. Pointers
// obtained earlier from pageView() or pageProxy() must not be kept across this call, and a wanted
// page or selection has to be set afterwards.
void StudyListToolBox::addStudy(const QSharedPointer<Study> &study)
{
    if (!study)
        return;
    m_collection->addStudy(study);
    rebuildPages();
}

void StudyListToolBox::removeStudy(const QSharedPointer<Study> &study)
{
    if (!study)
        return;
    m_collection->removeStudy(study);
    rebuildPages();
}

// Merges into the object that the collection already holds, found by its UID, so the pages keep
// their models and a repaint is enough. A study that is not held is ignored, not added.
void StudyListToolBox::mergeStudy(const QSharedPointer<Study> &study)
{
    if (!study)
        return;
    const QSharedPointer<Study> held = m_collection->findStudy(study->studyInstanceUid());
    if (!held)
        return;
    Study::merge(held, study);
    updateViews();
}

void StudyListToolBox::setCurrentStudy(const QSharedPointer<Study> &study)
{
    if (!study)
        return;
    const int page = pageOfStudy(study->studyInstanceUid());
    if (page >= 0)
        setCurrentIndex(page);
}

void StudyListToolBox::selectSeries(const QSharedPointer<Study> &study, const QString &seriesInstanceUid)
{
    if (!study || !m_collection->findStudy(study->studyInstanceUid()))
        return;
    const QSharedPointer<Series> series = study->series(seriesInstanceUid);
    if (!series)
        return;
    // This has to come before the lookups below: changing the page runs onCurrentStudyChanged()
    // synchronously, which updates m_currentPage. Read earlier, the view and proxy would belong to
    // the page that was current before.
    setCurrentStudy(study);
    SeriesListView *view = pageView(m_currentPage);
    SeriesSortFilterProxyModel *proxy = pageProxy(m_currentPage);
    if (!view || !proxy)
        return;
    // The series number counts the tiles in their shown order; a missing,
    // zero or too large number selects nothing.
    bool ok = false;
    // Number "3" gives row 2. Number "0" gives row -1, for which index() returns an invalid index,
    // and text that is no number leaves ok false.
    const int row = series->seriesNumber().trimmed().toInt(&ok) - 1;
    const QModelIndex index = ok ? proxy->index(row, 0) : QModelIndex();
    if (!index.isValid())
        return;
    view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
}

void StudyListToolBox::clearSelection(const QSharedPointer<Study> &study)
{
    if (!study || !m_collection->findStudy(study->studyInstanceUid()))
        return;
    if (SeriesListView *view = pageView(m_currentPage))
        view->clearSelection();
}

void StudyListToolBox::updateViews()
{
    for (SeriesListToolBoxData *page : qAsConst(m_pages)) {
        // Item views paint on their viewport, so the update is requested there and not on the view
        // itself.
        if (SeriesListView *view = page->view())
            view->viewport()->update();
    }
}

void StudyListToolBox::connectPage(int page)
{
    SeriesListView *view = pageView(page);
    if (!view)
        return;
    // This binds to the selection model the view has now, so a page may only be connected after
    // its selection model has been replaced in rebuildPages().
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &StudyListToolBox::onSeriesSelected);
    connect(view, &QAbstractItemView::doubleClicked, this, &StudyListToolBox::onDoubleClicked);
}

void StudyListToolBox::disconnectPage(int page)
{
    SeriesListView *view = pageView(page);
    if (!view)
        return;
    disconnect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
               &StudyListToolBox::onSeriesSelected);
    disconnect(view, &QAbstractItemView::doubleClicked, this, &StudyListToolBox::onDoubleClicked);
}

void StudyListToolBox::onCurrentStudyChanged(int index)
{
    // The old page must be disconnected while m_currentPage still names it. With index -1 the
    // connect call finds no view and does nothing.
    disconnectPage(m_currentPage);
    m_currentPage = index;
    connectPage(m_currentPage);
}

void StudyListToolBox::rebuildPages()
{
    // Removing and adding items makes QToolBox emit currentChanged for half-built states. The slot
    // stays detached until all pages exist, so it can't connect or record a page in between.
    disconnect(this, &QToolBox::currentChanged, this, &StudyListToolBox::onCurrentStudyChanged);
    // Done while m_pages still holds the old records. A view kept alive by a drag would otherwise
    // go on sending its selections here.
    disconnectPage(m_currentPage);

    while (count() > 0) {
        // The widget is fetched first because removeItem() only takes it out of the box and does
        // not delete it, and afterwards the index names the next page.
        QWidget *page = widget(0);
        removeItem(0);
        // A view may be the source of a running drag: it goes when the drag ends.
        if (auto *view = qobject_cast<SeriesListView *>(page)) {
            // Deletion can be put off, so hiding takes the old view off the screen at once.
            view->hide();
            view->deleteLaterSafely();
        } else if (page) {
            page->deleteLater();
        }
    }
    for (SeriesListToolBoxData *page : qAsConst(m_pages))
        page->deleteLater();
    m_pages.clear();
    m_currentPage = 0;

    for (int i = 0; i < m_collection->count(); ++i) {
        const QSharedPointer<Study> study = m_collection->studyAt(i);
        if (!study)
            continue;
        auto *view = new SeriesListView(m_frameIndex, this);
        auto *model = new SeriesListModel(view);
        model->setStudy(study);
        // The page's view owns it: it goes with the page, even while a drag
        // keeps the view alive past the rebuild.
        auto *proxy = new SeriesSortFilterProxyModel(view);
        proxy->setSourceModel(model);
        view->setModel(proxy);
        connect(model, &SeriesListModel::studyChanged, proxy, &SeriesSortFilterProxyModel::onStudyChanged);
        proxy->onSortByTime();

        view->setViewMode(QListView::IconMode);
        view->setIconSize(QSize(96, 96));
        view->setSpacing(1);
        view->setWordWrap(true);
        view->setItemDelegate(new SeriesViewDelegate(model, view, 1, true));
        // The view's own selection model goes with the view; a second one replaces it.
        QItemSelectionModel *previous = view->selectionModel();
        // The selection model must work on the same model as the view, here the proxy, which is
        // why this follows setModel().
        view->setSelectionModel(new QItemSelectionModel(proxy, view));
        delete previous;

        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setMinimumWidth(124);
        view->setMaximumWidth(132);
        QFont font;
        font.setPixelSize(10);
        view->setFont(font);

        QString title = study->formattedPatientName();
        title += QLatin1Char('\n');
        title += study->formattedStudyDate();
        // The record goes in before connectPage(), which finds the view through m_pages.
        m_pages.append(new SeriesListToolBoxData(view, proxy));
        // The slot for page changes is detached here, so the first page, which QToolBox makes
        // current by itself, is connected by hand.
        if (i == 0)
            connectPage(0);
        const int page = addItem(view, title);
        setItemToolTip(page, title);
    }

    connect(this, &QToolBox::currentChanged, this, &StudyListToolBox::onCurrentStudyChanged);
    setMaximumWidth(132);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
}

void StudyListToolBox::onSeriesSelected(const QItemSelection &, const QItemSelection &)
{
    // The selection model is taken from sender(), so this works only when invoked by a signal; a
    // direct call returns early.
    auto *selection = qobject_cast<QItemSelectionModel *>(sender());
    SeriesSortFilterProxyModel *proxy = pageProxy(m_currentPage);
    if (!selection || !proxy)
        return;
    // The whole current selection is used, not the two deltas passed in. The tiles are selected in
    // proxy rows, which sorting can set apart from the model's rows, so they are mapped back
    // first.
    const QItemSelection source = proxy->mapSelectionToSource(selection->selection());
    const SharedFormObjectsList objects = createFormObjectsForSelection(source, m_frameIndex, nullptr, QString());
    if (SeriesListView *view = pageView(m_currentPage))
        view->setDragObjects(objects);
}

void StudyListToolBox::onDoubleClicked(const QModelIndex &index)
{
    // The index is passed on as the view reported it, so it belongs to the page's proxy and not to
    // the series model.
    emit doubleClicked(index);
}
