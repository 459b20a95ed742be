/*
 * Holds one form in a frameless window that handles its own moving, resizing and closing. Title
 * bar drags are passed on to the frame manager in global coordinates. The border is resized here:
 * hovering picks an edge code, and dragging applies it to the geometry. A close by the window or
 * by the form's own request ends in the frame manager's removal of the frame, or in deleteLater
 * when there is no manager.
 */
#include "FloatingFrame.h"

#include "BaseFrame.h"
#include "Form.h"
#include "FormManager.h"
#include "FrameManager.h"
#include "TitleBar.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

// How far from each edge the border resizes; the top edge leaves the rest to the title bar.
const int kSideReach = 3;
const int kTopReach = 1;

} // namespace

Qt::WindowFlags FloatingFrame::floatingWindowFlags()
{
    // On X11 bypassing the window manager makes the window override-redirect,
    // and Qt never gives such a window the keyboard when it is clicked: F11
    // and typing would go to the main window instead. Frameless and on top
    // is what the window manager is asked for there.
    return Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint;
}

FloatingFrame::FloatingFrame(QWidget *parent, Qt::WindowFlags flags)
    : QFrame(parent, flags)
{
    setFrameShape(QFrame::StyledPanel);
    setWindowFlags(floatingWindowFlags());
    // Brings moves without a button pressed, from which updateResizeEdge knows the edge before the
    // press.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_titleBar = new TitleBar(this);
    connect(m_titleBar, &TitleBar::titleBarMousePressed, this, &FloatingFrame::onTitleBarMousePressed);
    connect(m_titleBar, &TitleBar::titleBarMouseMoved, this, &FloatingFrame::onTitleBarMouseMoved);
    connect(m_titleBar, &TitleBar::titleBarMouseReleased, this, &FloatingFrame::onTitleBarMouseReleased);

    m_contents = new QWidget(this);
    m_contents->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_contentsLayout = new QVBoxLayout(m_contents);
    m_contentsLayout->setContentsMargins(0, 0, 0, 0);

    auto *outer = new QVBoxLayout(this);
    // This strip stays free of child widgets, so that the mouse over it reaches the frame and can
    // resize it.
    outer->setContentsMargins(3, 3, 3, 3);
    outer->setSpacing(0);
    outer->addWidget(m_titleBar);
    auto *inner = new QVBoxLayout();
    inner->setContentsMargins(3, 3, 3, 3);
    inner->setSpacing(0);
    inner->addWidget(m_contents);
    outer->addLayout(inner);
}

FloatingFrame::~FloatingFrame()
{
    // The form goes with this frame: its teardown must not ask a half-destroyed frame to close it.
    const QList<Form *> forms = m_contents->findChildren<Form *>(QString(), Qt::FindDirectChildrenOnly);
    // The children are searched, not m_form, since setForm with null or another form leaves the
    // earlier one under m_contents.
    for (Form *form : forms)
        disconnect(form, &Form::requestFormClose, this, &FloatingFrame::onCloseForm);
}

void FloatingFrame::setForm(Form *form)
{
    m_form = form;
    if (!form)
        return;
    form->setParent(m_contents);
    m_contentsLayout->addWidget(form);
    form->setParentType(Form::PT_FLOATING);
    m_titleBar->setCloseButtonVisible(form->isClosable());
    // Unique, so that setting the same form twice does not answer its close request twice.
    connect(form, &Form::requestFormClose, this, &FloatingFrame::onCloseForm, Qt::UniqueConnection);
}

// Hands the form to the caller, who owns it from then on, as it has no parent. It must come before
// the frame is deleted, or the form goes with it. With the signal cut and m_form null, neither
// side can close the other any more.
Form *FloatingFrame::takeForm()
{
    Form *form = m_form;
    if (!form)
        return nullptr;
    m_contentsLayout->removeWidget(form);
    form->setParent(nullptr);
    form->setParentType(Form::PT_NONE);
    disconnect(form, &Form::requestFormClose, this, &FloatingFrame::onCloseForm);
    m_form = nullptr;
    return form;
}

void FloatingFrame::setTitle(const QString &title)
{
    // The bar shows the title; the frameless window has no caption, but the desktop can still list
    // it by its window title.
    m_titleBar->setTitle(title);
    setWindowTitle(title);
}

void FloatingFrame::setIcon(const QImage &icon)
{
    m_titleBar->setIcon(icon);
    setWindowIcon(QIcon(QPixmap::fromImage(icon)));
}

// ---- moving by the title bar ---------------------------------------------------

void FloatingFrame::onTitleBarMousePressed(const QPoint &)
{
    // The move and release handlers act on whichever frame is active, so the press must first make
    // it this one.
    if (FrameManager *frames = FrameManager::instance())
        frames->setActiveFloatingFrame(this);
}

void FloatingFrame::onTitleBarMouseMoved(const QPoint &pos)
{
    if (FrameManager *frames = FrameManager::instance())
        frames->moveActiveFloatingFrame(mapToGlobal(pos));
}

void FloatingFrame::onTitleBarMouseReleased(const QPoint &pos)
{
    if (FrameManager *frames = FrameManager::instance())
        frames->releaseActiveFloatingFrame(mapToGlobal(pos));
}

// ---- resizing by the border ------------------------------------------------------

void FloatingFrame::updateResizeEdge(const QPoint &pos)
{
    // In a frame 200 wide right() is 199, so x from 196 on is near the right edge, and x up to 3
    // near the left.
    const QRect r = rect();
    const bool nearLeft = qAbs(pos.x() - r.left()) <= kSideReach;
    const bool nearRight = qAbs(pos.x() - r.right()) <= kSideReach;
    const bool nearBottom = qAbs(pos.y() - r.bottom()) <= kSideReach;
    const bool nearTop = qAbs(pos.y() - r.top()) <= kTopReach;
    Qt::CursorShape shape = Qt::ArrowCursor;
    // Corners are tested before sides, as a point there is near two edges: (1, 1) gives 5, not 1.
    // Codes 1 to 4 are left, right, top and bottom, 5 to 8 top left, top right, bottom left and
    // bottom right, and 0 none; mouseMoveEvent switches on them.
    if (nearTop && nearLeft) {
        m_resizeEdge = 5;
        shape = Qt::SizeFDiagCursor;
    } else if (nearTop && nearRight) {
        m_resizeEdge = 6;
        shape = Qt::SizeBDiagCursor;
    } else if (nearBottom && nearLeft) {
        m_resizeEdge = 7;
        shape = Qt::SizeBDiagCursor;
    } else if (nearBottom && nearRight) {
        m_resizeEdge = 8;
        shape = Qt::SizeFDiagCursor;
    } else if (nearLeft) {
        m_resizeEdge = 1;
        shape = Qt::SizeHorCursor;
    } else if (nearRight) {
        m_resizeEdge = 2;
        shape = Qt::SizeHorCursor;
    } else if (nearTop) {
        m_resizeEdge = 3;
        shape = Qt::SizeVerCursor;
    } else if (nearBottom) {
        m_resizeEdge = 4;
        shape = Qt::SizeVerCursor;
    } else {
        m_resizeEdge = 0;
    }
    setCursor(shape);
}

void FloatingFrame::mousePressEvent(QMouseEvent *event)
{
    m_pressPos = event->globalPos();
    QFrame::mousePressEvent(event);
}

void FloatingFrame::mouseMoveEvent(QMouseEvent *event)
{
    // The edge is chosen only while the left button is up; a drag keeps the one it began with,
    // however far the pointer strays.
    if (!(event->buttons() & Qt::LeftButton)) {
        updateResizeEdge(event->pos());
        return;
    }
    if (m_form)
        m_form->aboutToChangeContainer();
    // Global, since the frame's own coordinates shift as its left or top edge moves. Each step
    // counts from the last move, as m_pressPos is renewed below: from x 500 to 490 with code 1,
    // the left edge goes 10 out and the right one stays.
    const QPoint d = event->globalPos() - m_pressPos;
    QRect g = geometry();
    switch (m_resizeEdge) {
    case 1:
        g.setLeft(g.left() + d.x());
        break;
    case 2:
        g.setRight(g.right() + d.x());
        break;
    case 3:
        g.setTop(g.top() + d.y());
        break;
    case 4:
        g.setBottom(g.bottom() + d.y());
        break;
    case 5:
        g.setLeft(g.left() + d.x());
        g.setTop(g.top() + d.y());
        break;
    case 6:
        g.setRight(g.right() + d.x());
        g.setTop(g.top() + d.y());
        break;
    case 7:
        g.setLeft(g.left() + d.x());
        g.setBottom(g.bottom() + d.y());
        break;
    case 8:
        g.setRight(g.right() + d.x());
        g.setBottom(g.bottom() + d.y());
        break;
    default:
        break;
    }
    m_pressPos = event->globalPos();
    setGeometry(g);
    m_resized = true;
    update();
}

void FloatingFrame::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_resized) {
        if (m_form)
            m_form->aboutToChangeContainer();
        m_resized = false;
    }
    m_resizeEdge = 0;
    setCursor(Qt::ArrowCursor);
    QFrame::mouseReleaseEvent(event);
}

// ---- buttons and keys --------------------------------------------------------------

bool FloatingFrame::onFullScreenSet()
{
    if (!m_form || m_form->isOnFullScreen())
        return false;
    m_form->showOnFullScreen();
    return true;
}

bool FloatingFrame::onDock()
{
    FrameManager *frames = FrameManager::instance();
    if (!frames)
        return true;
    // The button docks its own frame's form, whichever frame was active before.
    frames->setActiveFloatingFrame(this);
    // The frame's top left corner decides which main window takes the form; with none there,
    // nothing is docked and the answer is still true.
    BaseFrame *target = frames->frameAt(mapToGlobal(QPoint(0, 0)));
    if (target && target->formManager())
        target->formManager()->dockFormFromActiveFloatingFrame(mapToGlobal(QPoint(0, 0)));
    return true;
}

void FloatingFrame::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F11) {
        if (onFullScreenSet())
            event->accept();
        else
            event->ignore();
        return;
    }
    QFrame::keyPressEvent(event);
}

// ---- closing -------------------------------------------------------------------------

void FloatingFrame::closeEvent(QCloseEvent *event)
{
    if (m_form) {
        // Asked before prepareToClose, so a refused close prepares nothing; a form that does not
        // check is not asked at all.
        if (m_form->checksCanClose() && !m_form->canClose()) {
            event->ignore();
            return;
        }
        m_form->prepareToClose();
    }
    if (FrameManager *frames = FrameManager::instance())
        frames->removeFloatingFrame(this);
    else
        deleteLater();
    event->accept();
}

void FloatingFrame::onCloseForm(Form *form)
{
    if (!form || form != m_form)
        return;
    // The form asked for this itself, so canClose is not put to it here. It is still called below,
    // so the removal has to leave it alive until this slot returns.
    if (FrameManager *frames = FrameManager::instance())
        frames->removeFloatingFrame(this);
    else
        deleteLater();
    form->prepareToClose();
}
