/*
 * Runs one series cell: its title bar, its link to the series, its loader and its mouse and drag
 * handling. setSeries must come first, because it builds the title bar that createControls fills
 * and that replaceSeries retitles. Every change of series goes through attachSeries, which keeps
 * one seriesModifyed connection to the current series. User actions such as selecting, maximizing,
 * closing or dropping form objects leave as signals carrying this cell, and the receiver carries
 * them out; a dropped cell is instead swapped directly through the study view.
 */
#include "SeriesView.h"

#include "DicomFileEvents.h"
#include "SavedFileWork.h"
#include "Form.h"
#include "FormThread.h"
#include "MimeData.h"
#include "ProgressPanel.h"
#include "ResourceIcons.h"
#include "Series.h"
#include "SeriesViewMimeData.h"
#include "Study.h"
#include "StudyView.h"
#include "TitleWidget.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QToolButton>

// Resource trees register from outside any namespace.
static void initViewerResources()
{
    Q_INIT_RESOURCE(BaseImageViewerModule);
}

namespace {

const char SeriesViewName[] = "SeriesView";
const char SelectedSeriesViewName[] = "SeriesView_selected";
const char EmptySeriesViewName[] = "EmptySeriesView";
const char SeriesViewFormat[] = "application/tarvelon.seriesview.obj";
const char FormObjectsFormat[] = "application/tarvelon.obj";

} // namespace

SeriesView::SeriesView(QWidget *parent)
    : QFrame(parent)
{
    // Must run before an icon under the module's resource path is loaded; createControls does that
    // later.
    initViewerResources();
    setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    setObjectName(QLatin1String(SeriesViewName));
    setAcceptDrops(true);
    connect(DicomFileEvents::instance(), &DicomFileEvents::fileSaved, this, &SeriesView::onDicomFileSaved);
}

SeriesView::~SeriesView()
{
    // The loader is let go first, so that none of its signals reaches a cell that is partly torn
    // down.
    stopLoader();
    // setSeries creates this layout without a parent. Once it is placed inside another layout or
    // widget, Qt deletes it with that parent; until then the cell has to.
    if (m_contentLayout && !m_contentLayout->parent())
        delete m_contentLayout;
    attachSeries(QSharedPointer<Series>());
    m_study.clear();
}

void SeriesView::attachSeries(const QSharedPointer<Series> &series)
{
    // Drops every connection from the old series to this cell. Attaching the same series again
    // therefore ends with one connection, not two, and an update does not run twice.
    if (m_series)
        disconnect(m_series.data(), nullptr, this, nullptr);
    // A series opened again shows its files as they are now, not as they
    // were read the last time.
    if (series && series != m_series)
        series->forgetChangedFiles();
    m_series = series;
    // The slot is pure virtual here, so the signal runs the derived view's version.
    if (m_series)
        connect(m_series.data(), SIGNAL(seriesModifyed()), this, SLOT(updateViewFromSeries()));
}

void SeriesView::onDicomFileSaved(const QString &filePath)
{
    // The series tells its views (this one too) through seriesModifyed,
    // once its records read the file again off the GUI thread.
    if (m_series) {
        // The lambda holds its own shared pointer, so the series outlives the background work even
        // if the cell is closed or given another series meanwhile.
        const QSharedPointer<Series> series = m_series;
        SavedFileWork::run(this, [series, filePath] { return series->forgetFile(filePath); }, [](bool) {},
                           SavedFileWork::seriesKey(series.data(), filePath));
    }
}

QString SeriesView::seriesTitle() const
{
    // Without a series or a study, or when the study does not list the series, the title is empty.
    // Otherwise it counts from one: index 0 gives "Series #1".
    if (!m_series || !m_study)
        return QString();
    const int index = m_study->seriesIndex(m_series->seriesInstanceUid());
    if (index < 0)
        return QString();
    return tr("Series #") + QString::number(index + 1);
}

QString SeriesView::titleText() const
{
    // The label does not exist until the first setSeries, and the text is empty until then.
    return m_titleLabel ? m_titleLabel->text() : QString();
}

void SeriesView::setSeries(const QSharedPointer<Study> &study, const QString &seriesUid, int startImage)
{
    m_study = study;
    // m_study is set before this and the title is read after it, since seriesTitle() looks the
    // attached series up in m_study. A null study leaves the cell without a series.
    attachSeries(study ? study->series(seriesUid) : QSharedPointer<Series>());
    m_startImage = startImage;
    m_seriesUid = seriesUid;

    const QString title = seriesTitle();
    // The cell is built once; a second call only retitles it.
    if (m_titleWidget) {
        m_titleLabel->setText(title);
        m_titleLabel->setToolTip(title);
        return;
    }
    m_titleWidget = new TitleWidget(this);
    m_titleWidget->setMinimumHeight(22);
    m_titleWidget->setObjectName(QStringLiteral("SeriesViewTitle"));
    m_titleLayout = new QHBoxLayout(m_titleWidget);
    m_titleLayout->setContentsMargins(0, 0, 0, 0);
    m_titleLayout->setSpacing(2);
    m_titleLabel = new QLabel(title, m_titleWidget);
    m_titleLabel->setToolTip(title);
    m_titleLayout->addWidget(m_titleLabel);

    m_innerWidget = new QWidget(this);
    m_innerWidget->setObjectName(QStringLiteral("InnerWidgetBlack"));
    m_innerWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // It has no parent yet: a derived view or other code is free to place it, and the destructor
    // covers the case where nobody did.
    m_contentLayout = new QHBoxLayout;
    m_contentLayout->addWidget(m_innerWidget);

    m_progressPanel = new ProgressPanel(this);
    m_progressPanel->hide();
}

void SeriesView::replaceSeries(const QSharedPointer<Series> &series, int startImage)
{
    // Stopping the loader first keeps results of the old series from being reported to a cell that
    // already shows the new one.
    stopLoader();
    attachSeries(series);
    m_startImage = startImage;
    // m_study is left as it was, so a series from another study gets an empty title unless that
    // study lists its UID too.
    m_seriesUid = series ? series->seriesInstanceUid() : QString();
    if (m_titleLabel) {
        const QString title = seriesTitle();
        m_titleLabel->setText(title);
        m_titleLabel->setToolTip(title);
    }
}

void SeriesView::copySettingsFrom(SeriesView *)
{
}

void SeriesView::stopLoader()
{
    if (!m_loader)
        return;
    FormThread *loader = m_loader;
    // Cleared before the release, so loader() no longer returns a thread the cell has given up.
    m_loader = nullptr;
    // It reports to nobody now and ends on its own, however long the file
    // it was reading: the cell does not wait for it.
    disconnect(loader, nullptr, this, nullptr);
    loader->release();
}

void SeriesView::onAsyncOperationCompleted()
{
    if (m_loader) {
        // Deletion waits for the event loop, because this slot may be running on a signal the
        // loader itself sent.
        m_loader->deleteLater();
        m_loader = nullptr;
    }
    if (m_series)
        emit seriesLoaded(m_series->seriesInstanceUid());
}

void SeriesView::createControls()
{
    // Does nothing when the buttons are switched off, when they already exist, or before setSeries
    // has made the title layout. Repeated calls are therefore harmless, and a call made too early
    // has to be repeated.
    if (!m_titleButtons || m_closeButton || !m_titleLayout)
        return;
    auto makeButton = [this](const char *icon) {
        auto *button = new QToolButton(m_titleWidget);
        button->setFixedSize(16, 16);
        button->setIcon(ResourceIcons::icon(QString::fromLatin1(icon)));
        return button;
    };
    m_closeButton = makeButton(":/BaseImageViewerModule/images/close_tab");
    m_maximizeButton = makeButton(":/BaseImageViewerModule/images/cut_up");
    m_restoreButton = makeButton(":/BaseImageViewerModule/images/cut_restore");
    // A cell starts unmaximized, so only the maximize button shows; the two swap places in the
    // maximize and unmaximize slots.
    m_restoreButton->hide();
    m_titleLayout->addWidget(m_restoreButton);
    m_titleLayout->addWidget(m_maximizeButton);
    m_titleLayout->addWidget(m_closeButton);
    connect(m_restoreButton, &QToolButton::clicked, this, &SeriesView::onSeriesViewUnmaximized);
    connect(m_maximizeButton, &QToolButton::clicked, this, &SeriesView::onSeriesViewMaximized);
    connect(m_closeButton, &QToolButton::clicked, this, &SeriesView::onSeriesViewClosed);
}

bool SeriesView::cancelLoading(bool)
{
    stopLoader();
    return false;
}

void SeriesView::onSeriesViewMaximized()
{
    // The buttons are null when the title buttons are switched off, yet the signal still goes out.
    // This slot changes only the buttons; the resizing is left to whoever receives the signal.
    if (m_maximizeButton)
        m_maximizeButton->hide();
    if (m_restoreButton)
        m_restoreButton->show();
    emit seriesViewMaximized(this);
}

void SeriesView::onSeriesViewUnmaximized()
{
    if (m_maximizeButton)
        m_maximizeButton->show();
    if (m_restoreButton)
        m_restoreButton->hide();
    emit seriesViewUnmaximized(this);
}

void SeriesView::onSeriesViewClosed()
{
    emit seriesViewClosed(this);
}

void SeriesView::onTitleClicked()
{
    emit seriesViewSelected(this);
}

void SeriesView::setSelected(bool selected)
{
    m_selected = selected;
    setObjectName(QLatin1String(selected ? SelectedSeriesViewName : SeriesViewName));
    // The style sheet rules for the new name apply only after a re-polish.
    style()->unpolish(this);
    style()->polish(this);
}

void SeriesView::mousePressEvent(QMouseEvent *event)
{
    m_selectedByPress = false;
    if (!m_selected) {
        // Records that this very press asked for the selection. m_selected itself changes only
        // when setSelected is called, so an unanswered request is sent again on the next press.
        m_selectedByPress = true;
        emit seriesViewSelected(this);
    }
    if (event->button() == Qt::LeftButton) {
        m_pressPos = event->localPos();
        m_lastPos = m_pressPos;
        m_leftButtonDown = true;
    }
}

void SeriesView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_leftButtonDown = false;
}

void SeriesView::mouseMoveEvent(QMouseEvent *event)
{
    // Movement is the sum of the horizontal and vertical distance from the press: 0.25 each way
    // gives 0.5 and is ignored, while one whole pixel starts a drag.
    if ((m_pressPos - event->localPos()).manhattanLength() <= 0.5)
        return;
    // An active tool of the form uses mouse movement for itself, so the cell must not turn it into
    // a drag.
    if (m_form && m_form->activeTool())
        return;
    if (objectName() == QLatin1String(EmptySeriesViewName))
        return;
    auto *drag = new QDrag(this);
    auto *data = new SeriesViewMimeData;
    data->setSeriesView(this);
    drag->setMimeData(data);
    // The drag takes ownership of the data, and exec returns only after the drop or cancellation.
    drag->exec(Qt::MoveAction);
}

void SeriesView::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (data && data->hasFormat(QLatin1String(SeriesViewFormat))) {
        // The cast succeeds only for an object made in this process. Data from elsewhere that
        // bears the same format name gives null and is refused, as is the cell itself or one from
        // another study view.
        const auto *payload = qobject_cast<const SeriesViewMimeData *>(data);
        SeriesView *dragged = payload ? payload->seriesView() : nullptr;
        if (dragged && dragged != this && dragged->studyView() == m_studyView)
            event->acceptProposedAction();
        else
            event->ignore();
        return;
    }
    if (data && data->hasFormat(QLatin1String(FormObjectsFormat))) {
        // Only the format name is checked here; the payload is examined at the drop.
        event->acceptProposedAction();
        return;
    }
    event->ignore();
}

void SeriesView::dropEvent(QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (!data)
        return;
    if (data->hasFormat(QLatin1String(SeriesViewFormat))) {
        const auto *payload = qobject_cast<const SeriesViewMimeData *>(data);
        // Cells change places only in a manual grid; under the automatic layout the drop has no
        // effect.
        if (m_studyView && !m_studyView->isAutomaticLayout() && payload && payload->seriesView())
            m_studyView->swapSeriesViews(payload->seriesView(), this);
        return;
    }
    if (data->hasFormat(QLatin1String(FormObjectsFormat))) {
        const auto *payload = qobject_cast<const MimeData *>(data);
        if (!payload)
            return;
        const SharedFormObjectsList objects = payload->formObjects();
        // An empty list is not reported, so receivers can count on at least one object.
        if (!objects.isEmpty())
            emit baseFormObjectsDropped(this, objects);
    }
}
