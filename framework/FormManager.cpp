/*
 * Keeps the forms of one frame as tabs and moves them between this tab widget and floating frames.
 * A form comes in by addForm(), insertForm() or docking, each of which makes the tab current,
 * hooks requestFormClose and turns drops off; taking or closing the last tab turns them on again.
 * A tab drag runs through onTabDragged(), onTabMoved() and onTabDropped() and steers a floating
 * frame through FrameManager. In the other direction, the moves of a floating frame set
 * m_dropHighlighted, which paintEvent() draws and the release reads to decide on docking.
 */
#include "FormManager.h"

#include "FMTabBar.h"
#include "Form.h"
#include "FrameManager.h"
#include "MimeData.h"
#include "ModuleDirectory.h"
#include "RasterBufferReserve.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QPalette>
#include <QScreen>

// The tab bar goes in before any tab exists, since QTabWidget does not support replacing it once
// it has pages. Drops start enabled because the manager starts empty.
FormManager::FormManager(int frameIndex, QWidget *parent)
    : QTabWidget(parent), m_frameIndex(frameIndex)
{
    auto *bar = new FMTabBar(this);
    setTabBar(bar);
    setDocumentMode(false);
    connect(bar, &FMTabBar::tabDragged, this, &FormManager::onTabDragged);
    connect(bar, &FMTabBar::tabMoved, this, &FormManager::onTabMoved);
    connect(bar, &FMTabBar::tabDropped, this, &FormManager::onTabDropped);
    setAcceptDrops(true);
    connect(this, &QTabWidget::tabCloseRequested, this, &FormManager::onCloseTab);
}

FormManager::~FormManager()
{
    // The frame around is being destroyed too: nobody may follow the tab changes now.
    blockSignals(true);
    // A form's teardown may ask to close another form (an editor whose viewer
    // goes); by then this manager is half destroyed and must not be reached.
    QList<QPointer<QWidget>> pages;
    // removeTab() deletes nothing, so the pages are collected here and deleted below. The
    // QPointers matter there: when deleting one page destroys another, its entry turns null and
    // the delete does nothing.
    while (count() > 0) {
        QWidget *page = widget(0);
        if (Form *form = qobject_cast<Form *>(page)) {
            disconnect(form, &Form::requestFormClose, this, &FormManager::onCloseForm);
            form->setFormManager(nullptr);
        }
        removeTab(0);
        if (page)
            pages.append(page);
    }
    // Here, while this object is whole, and not later among its children.
    for (const QPointer<QWidget> &page : qAsConst(pages))
        delete page.data();
}

FMTabBar *FormManager::fmTabBar() const
{
    return qobject_cast<FMTabBar *>(tabBar());
}

// Gives the form its container type and manager before its content is built or its tab added. The
// parent set here is provisional: addTab() and insertTab() move the form into the tab widget's
// inner page stack.
void FormManager::placeForm(Form *form)
{
    form->setParent(this);
    form->setParentType(Form::PT_TABWIDGET);
    form->setFormManager(this);
}

int FormManager::addForm(Form *form)
{
    if (!form)
        return -1;
    placeForm(form);
    form->setFrameIndex(m_frameIndex);
    // A form that arrives with its content keeps it. The frame index is set before this, so
    // createContent() and initialize() can already rely on it.
    if (!form->isContentCreated()) {
        form->createContent();
        form->initialize();
    }
    connect(form, &Form::requestFormClose, this, &FormManager::onCloseForm, Qt::UniqueConnection);
    const int index = addTab(form, form->windowIcon(), form->windowTitle());
    setCurrentIndex(index);
    // Qualified because this class's own setTabToolTip(Form *, ...) hides the base method that
    // takes an index.
    QTabWidget::setTabToolTip(index, form->tabToolTip());
    setAcceptDrops(false);
    form->setFocus();
    return index;
}

void FormManager::insertForm(Form *form, int index)
{
    if (!form)
        return;
    placeForm(form);
    connect(form, &Form::requestFormClose, this, &FormManager::onCloseForm, Qt::UniqueConnection);
    // insertTab() appends when the index is out of range, so the index it returns is used from
    // here on and not the requested one.
    const int at = insertTab(index, form, form->windowIcon(), form->windowTitle());
    setCurrentIndex(at);
    QTabWidget::setTabToolTip(at, form->tabToolTip());
    setAcceptDrops(false);
    form->setFocus();
}

QWidget *FormManager::takeTab(int index)
{
    QWidget *page = widget(index);
    if (!page)
        return nullptr;
    if (Form *form = qobject_cast<Form *>(page))
        disconnect(form, &Form::requestFormClose, this, &FormManager::onCloseForm);
    removeTab(index);
    if (count() == 0)
        setAcceptDrops(true);
    return page;
}

bool FormManager::canCloseTab(int index)
{
    Form *form = formAt(index);
    return form ? form->canClose() : true;
}

Form *FormManager::formAt(int index) const
{
    return qobject_cast<Form *>(widget(index));
}

// The order matters: the tab is taken out first, then the new floating frame is created, which
// makes it the active one, so that the attach and show calls after it reach that frame. It is
// shown last, with the form already inside.
void FormManager::undockTab(const QPoint &pos, int index)
{
    Form *form = formAt(index);
    if (!form || !form->isDetachable())
        return;
    takeTab(index);
    form->aboutToChangeContainer();
    FrameManager *frames = FrameManager::instance();
    if (!frames)
        return;
    frames->createFloatingFrame(mapToGlobal(pos));
    frames->attachFormToActiveFloatingFrame(form);
    frames->setActiveFloatingFrameVisible(true);
}

void FormManager::dockFormFromActiveFloatingFrame(const QPoint &globalPos)
{
    FrameManager *frames = FrameManager::instance();
    if (!frames)
        return;
    if (Form *form = frames->detachFormFromActiveFloatingFrame()) {
        form->aboutToChangeContainer();
        form->setParentType(Form::PT_TABWIDGET);
        form->setFrameIndex(m_frameIndex);
        form->setParent(this);
        form->setFormManager(this);
        // tabAt() gives -1 beside the tabs, and the form is then appended; a release over tab 2
        // makes the form tab 2 and pushes the old one to 3.
        const int at = tabBar()->tabAt(tabBar()->mapFromGlobal(globalPos));
        const int index = at < 0 ? addTab(form, form->windowIcon(), form->windowTitle())
                                 : insertTab(at, form, form->windowIcon(), form->windowTitle());
        connect(form, &Form::requestFormClose, this, &FormManager::onCloseForm, Qt::UniqueConnection);
        setCurrentIndex(index);
        QTabWidget::setTabToolTip(index, form->tabToolTip());
        setAcceptDrops(false);
        activateWindow();
    }
    frames->removeActiveFloatingFrame();
    m_dropHighlighted = false;
    update();
}

void FormManager::setTabIcon(Form *form, const QIcon &icon)
{
    const int index = indexOf(form);
    if (form && index >= 0)
        QTabWidget::setTabIcon(index, icon);
}

void FormManager::setTabText(Form *form, const QString &text)
{
    const int index = indexOf(form);
    if (form && index >= 0)
        QTabWidget::setTabText(index, text);
}

void FormManager::setTabToolTip(Form *form, const QString &text)
{
    const int index = indexOf(form);
    if (form && index >= 0)
        QTabWidget::setTabToolTip(index, text);
}

// ---- closing tabs ------------------------------------------------------------

void FormManager::onCloseCurrentTab()
{
    onCloseTab(currentIndex());
}

void FormManager::onCloseTab(int index)
{
    QWidget *page = widget(index);
    if (!page)
        return;
    if (Form *form = qobject_cast<Form *>(page)) {
        if (!form->isClosable())
            return;
        // FrameManager::closeAll() asks the forms beforehand and then switches this check off, so
        // that the same question does not come twice.
        if (form->checksCanClose() && !form->canClose())
            return;
        disconnect(form, &Form::requestFormClose, this, &FormManager::onCloseForm);
        form->prepareToClose();
    }
    // The calls above can run code that adds or removes tabs, so the index is looked up again from
    // the page.
    removeTab(indexOf(page));
    // onCloseForm() is called from the form's own signal; deleting the form at once would destroy
    // the sender while it is still emitting.
    page->deleteLater();
    if (count() == 0)
        setAcceptDrops(true);
}

void FormManager::onCloseForm(Form *form)
{
    const int index = indexOf(form);
    if (form && index >= 0)
        onCloseTab(index);
}

// ---- tab drag ----------------------------------------------------------------

void FormManager::onTabDragged(const QPoint &pos, int index)
{
    // undockTab() can return without a new frame, for example for a form that is not detachable,
    // so success is read from the frame count: 1 before and 2 after means the drag now steers the
    // active floating frame.
    FrameManager *frames = FrameManager::instance();
    const int before = frames ? frames->floatingFrameCount() : 0;
    undockTab(pos, index);
    m_tabDragUndocked = frames && frames->floatingFrameCount() > before;
}

void FormManager::onTabMoved(const QPoint &pos, int index)
{
    Q_UNUSED(index)
    FrameManager *frames = FrameManager::instance();
    if (frames && m_tabDragUndocked)
        frames->moveActiveFloatingFrame(mapToGlobal(pos));
}

void FormManager::onTabDropped(const QPoint &pos, int)
{
    FrameManager *frames = FrameManager::instance();
    const bool undocked = m_tabDragUndocked;
    m_tabDragUndocked = false;
    if (frames && undocked)
        frames->releaseActiveFloatingFrame(mapToGlobal(pos));
}

QRect FormManager::tabStripRect() const
{
    // A strip without height still needs a target area, so 31 stands in, which makes the rectangle
    // 30 high. It spans the full width, so the space beside the tabs counts too.
    const int height = tabBar()->height() > 0 ? tabBar()->height() : 31;
    return QRect(0, 0, width(), height - 1);
}

void FormManager::onActiveFloatingFrameMoved(const QPoint &pos)
{
    // pos is global, so the strip is shifted to the screen: with the widget at (100, 50), 800 wide
    // and a bar 31 high, it covers x 100 to 899 and y 50 to 79.
    const QRect strip = tabStripRect().translated(mapToGlobal(QPoint(0, 0)));
    m_dropHighlighted = strip.contains(pos);
    update();
}

void FormManager::clearDropHighlight()
{
    m_dropHighlighted = false;
    update();
}

void FormManager::onActiveFloatingFrameReleased(const QPoint &pos)
{
    // Relies on the highlight left by the last move and does not test pos again, so a move has to
    // come before the release.
    if (m_dropHighlighted)
        dockFormFromActiveFloatingFrame(pos);
}

// ---- dropping form objects -------------------------------------------------------

void FormManager::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData() && event->mimeData()->hasFormat(MimeData::formatName()))
        event->acceptProposedAction();
}

void FormManager::dragMoveEvent(QDragMoveEvent *)
{
    // The decision made on entry stands.
}

void FormManager::dropEvent(QDropEvent *event)
{
    // The format name is not enough here: the objects are read from the MimeData class itself, so
    // a drop carried by another QMimeData class is ignored.
    const auto *data = qobject_cast<const MimeData *>(event->mimeData());
    if (!data)
        return;
    const SharedFormObjectsList objects = data->formObjects();
    for (const auto &object : objects) {
        if (object)
            object->setMonitorIndex(m_frameIndex);
    }
    if (objects.isEmpty())
        return;
    ModuleDirectory *registry = ModuleDirectory::instance();
    Form *form = registry ? registry->createFormForObjects(objects) : nullptr;
    if (form)
        addForm(form);
}

void FormManager::showEvent(QShowEvent *event)
{
    QTabWidget::showEvent(event);
    // No view of a form is larger than this widget or a screen: the first
    // image viewer then paints into memory touched while the user still chose.
    QSize largest = size();
    // expandedTo() takes the larger width and the larger height separately: 1920x1080 and
    // 1080x1920 give 1920x1920.
    for (const QScreen *screen : QGuiApplication::screens())
        largest = largest.expandedTo(screen->size());
    RasterBufferReserve::prepareForView(largest);
}

bool FormManager::Placement::operator==(const Placement &other) const
{
    return size == other.size && stripHint == other.stripHint && leftCornerHint == other.leftCornerHint
            && rightCornerHint == other.rightCornerHint && strip == other.strip
            && leftCorner == other.leftCorner && rightCorner == other.rightCorner && page == other.page;
}

FormManager::Placement FormManager::placement() const
{
    // Hidden parts take no room: their hints do not count.
    auto hint = [this](const QWidget *part) {
        return part && part->isVisibleTo(this) ? part->sizeHint() : QSize();
    };
    auto geometry = [](const QWidget *part) { return part ? part->geometry() : QRect(); };
    const QWidget *leftCorner = cornerWidget(Qt::TopLeftCorner);
    const QWidget *rightCorner = cornerWidget(Qt::TopRightCorner);
    const QWidget *page = currentWidget();
    Placement placed;
    placed.size = size();
    placed.stripHint = hint(tabBar());
    placed.leftCornerHint = hint(leftCorner);
    placed.rightCornerHint = hint(rightCorner);
    placed.strip = geometry(tabBar());
    placed.leftCorner = geometry(leftCorner);
    placed.rightCorner = geometry(rightCorner);
    // The current page's parent is the tab widget's inner stack, and it is that stack which the
    // layout positions.
    placed.page = geometry(page ? page->parentWidget() : nullptr);
    return placed;
}

bool FormManager::event(QEvent *event)
{
    // Any layout change inside a form ends in a layout request here, and the
    // tab widget answers each one by laying out its strip and page again and
    // repainting all of itself: the form's tool bar, its lists and the tab
    // strip, unchanged, in the same paint as a new view's first image. The
    // layout reads only this widget's size and its strip's and corners'
    // hints: with those as the last layout left them, and the parts where it
    // put them, it would change nothing.
    if (event->type() == QEvent::LayoutRequest && isVisible()) {
        const Placement now = placement();
        if (now == m_laidOut) {
            // The base handler is skipped, yet the layout around this widget must still hear that
            // the size hint may have changed.
            updateGeometry();
            return true;
        }
        const bool handled = QTabWidget::event(event);
        // Read again because the base handler may just have moved the parts; storing the earlier
        // values would make the next request look like a change.
        m_laidOut = placement();
        return handled;
    }
    return QTabWidget::event(event);
}

void FormManager::paintEvent(QPaintEvent *event)
{
    // The base paints first, so that the translucent highlight lies over it: alpha 128 of 255 for
    // the outline, 64 for the fill.
    QTabWidget::paintEvent(event);
    if (!m_dropHighlighted)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = palette().color(QPalette::Active, QPalette::Highlight);
    color.setAlpha(128);
    painter.setPen(color);
    color.setAlpha(64);
    painter.setBrush(color);
    painter.drawRect(tabStripRect());
}
