/*
 * Shows a tag document as a tree and keeps its text size and search hits. showDocument stores the
 * document and, if it is ok, rebuildModel puts a fresh model over its DOM, which drops the hits
 * and the current element. Find requests go through changeFoundIndexesByRequest, which updates the
 * hit list and current position that drawRow later reads to colour rows. Search, zoom and
 * selection results leave as signals.
 */
#include "DicomTagEditorView.h"

#include "DomModel.h"
#include "WaitCursor.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>

#include <utility>

DicomTagEditorView::DicomTagEditorView(const QString &filePath, const QString &encoding,
                                       QWidget *parent)
    : QTreeView(parent), m_filePath(filePath), m_encoding(encoding)
{
    setObjectName(QStringLiteral("DicomTagEditorView"));
    setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    m_model = new DomModel(QDomDocument(), this);
    setModel(m_model);

    // Setting the mode for all sections would overwrite that of a single one, so the call for
    // section 5 comes second. The section must exist by then, which is why setModel runs first.
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    header()->setSectionResizeMode(5, QHeaderView::Interactive);
    header()->setSectionsMovable(false);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAutoScroll(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideRight);
    setWordWrap(true);
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);

    updateViewTextSize();
    resizeColumnsContent();
}

DicomTagEditorView::~DicomTagEditorView() = default;

void DicomTagEditorView::showDocument(DicomXmlDocument &&document, bool modified)
{
    m_document = std::move(document);
    // m_document is already replaced here, but the tree keeps the model it had.
    if (!m_document.ok())
        return;
    m_encoding = ::documentEncodingName(m_document, true);
    rebuildModel();
    if (modified)
        m_model->modelChanged();
    resizeColumnsContent();
}

DicomXmlDocument DicomTagEditorView::takeDocument()
{
    // A document moved from still says it is ok.
    return std::exchange(m_document, DicomXmlDocument());
}

QTextCodec *DicomTagEditorView::codec() const
{
    return m_document.codec();
}

// Read from the model, so after takeDocument this still gives the shown DOM, while codec and
// documentEncodingName answer for the empty document left in m_document.
QDomDocument DicomTagEditorView::domDocument() const
{
    return m_model->document();
}

QString DicomTagEditorView::toXmlText() const
{
    return m_model->toXmlText();
}

QString DicomTagEditorView::documentEncodingName() const
{
    return ::documentEncodingName(m_document, true);
}

void DicomTagEditorView::rebuildModel()
{
    DomModel *previous = m_model;
    m_model = new DomModel(m_document.dom(), this);
    m_model->setTextCodec(m_document.codec());
    // The view moves to the new model before the old one is deleted. setModel also creates a new
    // selection model, so currentChanged has to be connected again after it.
    setModel(m_model);
    delete previous;
    m_foundIndexes.clear();
    m_currentFound = -1;
    m_currentElementKind = None;
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            &DicomTagEditorView::changeSelectedTypes);
    const QModelIndex fileFormat = m_model->index(1, 0);
    expand(fileFormat);
    expand(m_model->index(0, 0, fileFormat));
    expand(m_model->index(1, 0, fileFormat));
}

void DicomTagEditorView::updateViewTextSize()
{
    setStyleSheet(QStringLiteral("QTreeView { font-size: %1px }").arg(m_textSize));
    viewport()->update();
}

void DicomTagEditorView::resizeColumnsContent()
{
    // The last column is left out: with six columns, 0 to 4 are fitted and 5 keeps its width.
    for (int column = 0; column + 1 < m_model->columnCount(); ++column)
        resizeColumnToContents(column);
}

bool DicomTagEditorView::textSizeUp()
{
    if (m_textSize < m_maxTextSize) {
        ++m_textSize;
        updateViewTextSize();
    }
    // Sent even when the size did not change: the step from 21 to 22 reports the maximum, and so
    // does another try at 22.
    emit zoomMaxReached(m_textSize == m_maxTextSize);
    emit zoomMinReached(false);
    return true;
}

bool DicomTagEditorView::textSizeDown()
{
    if (m_textSize > m_minTextSize) {
        --m_textSize;
        updateViewTextSize();
    }
    emit zoomMinReached(m_textSize == m_minTextSize);
    emit zoomMaxReached(false);
    return true;
}

void DicomTagEditorView::changeSelectedTypes(const QModelIndex &current, const QModelIndex &)
{
    // Stored before the signal, so that a slot reading currentElementKind gets the new value.
    m_currentElementKind = elementKindOf(current);
    emit currentElementChanged();
}

void DicomTagEditorView::changeFoundIndexesByRequest(const FindRequest &request)
{
    WaitCursor wait;
    if (request.text.isEmpty()) {
        m_foundIndexes.clear();
    } else if (request.next) {
        // Stepping stops at either end of the list without wrapping round; the reply below is sent
        // all the same.
        if (m_currentFound < m_foundIndexes.size() - 1) {
            ++m_currentFound;
            expandToIndex(m_foundIndexes.at(m_currentFound));
        }
    } else if (request.previous) {
        if (m_currentFound > 0) {
            --m_currentFound;
            expandToIndex(m_foundIndexes.at(m_currentFound));
        }
    } else if (request.highlightAll != m_highlightAll) {
        m_highlightAll = request.highlightAll;
    } else {
        m_currentFound = 0;
        m_foundIndexes.clear();
        const QModelIndexList hits =
            m_model->match(m_model->index(1, 0), Qt::DisplayRole, request.text, -1,
                           request.caseSensitive ? Qt::MatchFlags(Qt::MatchCaseSensitive)
                                                 : Qt::MatchFlags());
        for (const QModelIndex &hit : hits)
            m_foundIndexes.append(hit);
    }

    // Hits whose rows were removed go in one pass: removing them one at a
    // time moves the rest of a long list each time.
    int kept = 0;
    // Counts removed hits up to and including the current one, to shift the position by as many.
    // With five hits, current 3, and hits 1 and 3 removed, the count is 2 and the position becomes
    // 1, which is old hit 2 in the kept list 0, 2, 4.
    int droppedUpToCurrent = 0;
    for (int i = 0; i < m_foundIndexes.size(); ++i) {
        if (m_foundIndexes.at(i).isValid())
            m_foundIndexes[kept++] = m_foundIndexes.at(i);
        else if (i <= m_currentFound)
            ++droppedUpToCurrent;
    }
    m_foundIndexes.erase(m_foundIndexes.begin() + kept, m_foundIndexes.end());
    if (droppedUpToCurrent > 0)
        m_currentFound = qMax(0, m_currentFound - droppedUpToCurrent);
    if (m_foundIndexes.isEmpty())
        m_currentFound = -1;
    else
        scrollTo(m_foundIndexes.at(m_currentFound), QAbstractItemView::PositionAtCenter);

    // The reply counts from 1: the first hit is sent as 1, and an empty list gives 0 of 0.
    emit searchComplete(FindReply{m_currentFound + 1, int(m_foundIndexes.size())});
    update();
    viewport()->update();
}

void DicomTagEditorView::expandToIndex(const QModelIndex &index)
{
    for (QModelIndex ancestor = index.parent(); ancestor.isValid(); ancestor = ancestor.parent())
        if (!isExpanded(ancestor))
            expand(ancestor);
}

QSize DicomTagEditorView::viewportSizeHint() const
{
    // The base lays out the text of every shown row to sum their heights,
    // seconds over a long expanded element, and on every layout pass. Rows
    // past the height of all screens together cannot make the view taller,
    // so the sum stops there; a shorter tree gets the base's hint.
    const QModelIndex top = indexAt(QPoint(0, 0));
    if (!top.isValid())
        return QTreeView::viewportSizeHint();
    const QScreen *shown = screen();
    const int limit = shown ? shown->availableVirtualGeometry().height() : QWIDGETSIZE_MAX;
    int height = 0;
    // The sum passes the limit by one row at most: with a limit of 2160 and rows 20 high, a long
    // tree stops at 2180 after 109 rows.
    for (QModelIndex row = top; row.isValid() && height <= limit; row = indexBelow(row))
        height += rowHeight(row);
    if (!header()->isHidden())
        height += header()->height();
    return QSize(header()->length(), height);
}

void DicomTagEditorView::wheelEvent(QWheelEvent *event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        if (event->angleDelta().y() > 0)
            textSizeUp();
        else
            textSizeDown();
        event->accept();
        return;
    }
    QTreeView::wheelEvent(event);
}

// Left empty to switch off the base view's type-ahead search, so typed letters do not move the
// current cell.
void DicomTagEditorView::keyboardSearch(const QString &)
{
}

void DicomTagEditorView::drawRow(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    QStyleOptionViewItem rowOption(option);
    for (int i = 0; i < m_foundIndexes.size(); ++i) {
        if (m_foundIndexes.at(i) != index)
            continue;
        QColor fill;
        if (i == m_currentFound)
            fill = QColor(225, 95, 0);
        else if (m_highlightAll)
            fill = QColor(20, 70, 0);
        // The fill stays invalid for a hit that is neither current nor highlighted. It is painted
        // before the base call so that the text lands on top.
        if (fill.isValid()) {
            painter->fillRect(rowOption.rect, fill);
            rowOption.palette.setColor(QPalette::All, QPalette::Text, Qt::white);
        }
    }
    QTreeView::drawRow(painter, rowOption, index);
}
