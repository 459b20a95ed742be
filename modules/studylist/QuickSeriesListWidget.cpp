/*
 * Wraps a StudyListToolBox in a narrow panel with a close button and, on request, a button to
 * choose a series. Study calls go down to the tool box, while double clicks, choices and closing
 * come back up as signals. Whatever concerns indexes or repainting works on the tool box's current
 * page only.
 */
#include "QuickSeriesListWidget.h"

#include "ResourceIcons.h"
#include "SeriesListView.h"
#include "SeriesSortFilterProxyModel.h"
#include "StudyListResources.h"
#include "StudyListToolBox.h"

#include <QCloseEvent>
#include <QIcon>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

QuickSeriesListWidget::QuickSeriesListWidget(int frameIndex, QWidget *parent, bool showChooseButton)
    : QWidget(parent), m_frameIndex(frameIndex)
{
    ensureStudyListResources();
    setObjectName(QStringLiteral("QuickSeriesListWidget"));

    auto *closeButton = new QToolButton(this);
    closeButton->setFixedSize(16, 16);
    closeButton->setIcon(ResourceIcons::icon(QStringLiteral(":/StudyListViewerModule/images/close_tab")));
    // close() leads to closeEvent, which is where closed() is emitted.
    connect(closeButton, &QToolButton::clicked, this, &QWidget::close);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 0, 0, 0);
    layout->setSpacing(2);

    m_toolBox = new StudyListToolBox(m_frameIndex, this);
    connect(m_toolBox, &StudyListToolBox::doubleClicked, this, &QuickSeriesListWidget::doubleClicked);

    layout->addWidget(closeButton, 0, Qt::AlignRight);
    if (showChooseButton) {
        auto *choose = new QPushButton(tr("choose series"), this);
        connect(choose, &QPushButton::clicked, this, &QuickSeriesListWidget::onChooseButtonClicked);
        layout->addWidget(choose);
    }
    layout->addWidget(m_toolBox);
    setMaximumWidth(133);
}

QuickSeriesListWidget::~QuickSeriesListWidget() = default;

// Like the study methods after it, this only forwards: the panel keeps no list of studies itself.
void QuickSeriesListWidget::addStudy(const QSharedPointer<Study> &study)
{
    if (m_toolBox)
        m_toolBox->addStudy(study);
}

void QuickSeriesListWidget::removeStudy(const QSharedPointer<Study> &study)
{
    if (m_toolBox)
        m_toolBox->removeStudy(study);
}

void QuickSeriesListWidget::mergeStudy(const QSharedPointer<Study> &study)
{
    if (m_toolBox)
        m_toolBox->mergeStudy(study);
}

void QuickSeriesListWidget::setCurrentStudy(const QSharedPointer<Study> &study)
{
    if (m_toolBox)
        m_toolBox->setCurrentStudy(study);
}

void QuickSeriesListWidget::selectSeries(const QSharedPointer<Study> &study, const QString &seriesInstanceUid)
{
    if (m_toolBox)
        m_toolBox->selectSeries(study, seriesInstanceUid);
}

void QuickSeriesListWidget::clearSelection(const QSharedPointer<Study> &study)
{
    if (m_toolBox)
        m_toolBox->clearSelection(study);
}

QModelIndex QuickSeriesListWidget::mapToSource(const QModelIndex &index) const
{
    SeriesSortFilterProxyModel *proxy = m_toolBox ? m_toolBox->pageProxy(m_toolBox->currentPageIndex()) : nullptr;
    // A proxy can map only its own indexes, so one from another page, or from the source model
    // itself, gives an invalid index here.
    if (!proxy || index.model() != proxy)
        return QModelIndex();
    return proxy->mapToSource(index);
}

void QuickSeriesListWidget::refresh()
{
    if (!m_toolBox)
        return;
    // An item view paints its items in the viewport, so that is what must be updated; update() on
    // the view would not redraw them. No data is reloaded.
    if (SeriesListView *view = m_toolBox->pageView(m_toolBox->currentPageIndex()))
        view->viewport()->update();
}

void QuickSeriesListWidget::onCurrentTabChanged(int)
{
    // The tool box follows its page changes itself.
}

// The constructor links the tool box straight to the doubleClicked signal; connecting it to this
// slot as well would emit the signal twice.
void QuickSeriesListWidget::onDoubleClicked(const QModelIndex &index)
{
    emit doubleClicked(index);
}

void QuickSeriesListWidget::onChooseButtonClicked()
{
    SeriesListView *view = m_toolBox ? m_toolBox->pageView(m_toolBox->currentPageIndex()) : nullptr;
    // Without a current series the click does nothing. The index sent is the view's own;
    // mapToSource converts it while that page is still current.
    if (view && view->currentIndex().isValid())
        emit seriesChose(view->currentIndex());
}

void QuickSeriesListWidget::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // QWidget hides the panel only after this handler returns, so receivers of closed() may still
    // find it visible.
    emit closed();
}
