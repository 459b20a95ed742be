/*
 * Builds the bar's labels and buttons and turns clicks and drags into calls or signals for the
 * frame it serves. The buttons act on that frame directly, while drags are only reported: the
 * press point is kept, and moves and releases are measured from it. The flag m_maximized ties the
 * maximise button, the double click and the drag together, as moves and releases send nothing
 * while it is set. Full screen and docking reach only a FloatingFrame; for another kind of frame
 * they do nothing.
 */
#include "TitleBar.h"

#include "FloatingFrame.h"
#include "ResourceIcons.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>

namespace {

QPushButton *makeButton(QWidget *parent, const char *objectName, const char *icon, const QString &toolTip)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(objectName));
    button->setIcon(ResourceIcons::icon(QLatin1String(icon)));
    button->setToolTip(toolTip);
    // Keeps a click on the bar from taking the keyboard focus away from the form.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// The widget passed in is only remembered as the frame to act on; the bar gets no Qt parent here,
// so whoever lays it out must give it one. A null frame makes the window slots do nothing, but the
// pointer is not cleared when the frame is deleted.
TitleBar::TitleBar(QWidget *parent)
    : QWidget(nullptr), m_frame(parent)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("TitleBarTitle"));
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("TitleBarIcon"));
    m_icon->setFixedSize(16, 16);

    m_closeButton = makeButton(this, "m_closeButton", ":Common/images/close_tab", tr("Close window"));
    m_maximizeButton = makeButton(this, "m_maximizeButton", ":/Common/images/cut_up", tr("Maximize window"));
    m_minimizeButton = makeButton(this, "m_minimizeButton", ":/Common/images/cut_down", tr("Minimize window"));
    m_fullScreenButton = makeButton(this, "m_fullScreenButton", ":/Common/images/fullscreen", tr("Fullscreen"));
    m_dockButton = makeButton(this, "m_dockButton", ":/Common/elements/arrow_up_V2", tr("Dock window"));
    if (m_frame)
        connect(m_closeButton, &QPushButton::clicked, m_frame, &QWidget::close);
    connect(m_maximizeButton, &QPushButton::clicked, this, &TitleBar::showMaxRestore);
    connect(m_minimizeButton, &QPushButton::clicked, this, &TitleBar::showSmall);
    connect(m_fullScreenButton, &QPushButton::clicked, this, &TitleBar::showFullScreen);
    connect(m_dockButton, &QPushButton::clicked, this, &TitleBar::dock);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    layout->addWidget(m_icon);
    layout->addSpacing(2);
    layout->addWidget(m_title);
    layout->addStretch(500);
    for (QPushButton *button : {m_dockButton, m_fullScreenButton, m_minimizeButton, m_maximizeButton, m_closeButton})
        layout->addWidget(button, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

TitleBar::~TitleBar() = default;

void TitleBar::setTitle(const QString &title)
{
    m_title->setText(title);
}

QString TitleBar::title() const
{
    return m_title->text();
}

void TitleBar::setIcon(const QImage &icon)
{
    m_icon->setPixmap(QPixmap::fromImage(icon));
}

// The button is disabled as well as hidden, so that a click() made from code has no effect either.
void TitleBar::setCloseButtonVisible(bool visible)
{
    m_closeButton->setEnabled(visible);
    m_closeButton->setVisible(visible);
}

void TitleBar::showSmall()
{
    if (m_frame)
        m_frame->showMinimized();
}

// The flag changes only here, together with the icon and tool tip, which show what the next click
// will do.
void TitleBar::showMaxRestore()
{
    if (!m_frame)
        return;
    if (m_maximized) {
        m_frame->showNormal();
        m_maximized = false;
        m_maximizeButton->setIcon(ResourceIcons::icon(QStringLiteral(":/Common/images/cut_up")));
        m_maximizeButton->setToolTip(tr("Maximize window"));
    } else {
        m_frame->showMaximized();
        m_maximized = true;
        m_maximizeButton->setIcon(ResourceIcons::icon(QStringLiteral(":/Common/images/cut_restore")));
        m_maximizeButton->setToolTip(tr("Restore window"));
    }
}

void TitleBar::showFullScreen()
{
    if (auto *floating = qobject_cast<FloatingFrame *>(m_frame))
        floating->onFullScreenSet();
}

void TitleBar::dock()
{
    if (auto *floating = qobject_cast<FloatingFrame *>(m_frame))
        floating->onDock();
}

void TitleBar::mousePressEvent(QMouseEvent *event)
{
    setCursor(Qt::ArrowCursor);
    m_lastPos = m_pressPos = event->pos();
    emit titleBarMousePressed(mapToParent(m_lastPos));
}

// Sends the bar's position in its parent plus the distance from the press point: with the bar at
// (0, 0), pressed at (10, 5) and moved to (30, 15), that is (20, 10).
void TitleBar::mouseMoveEvent(QMouseEvent *event)
{
    setCursor(Qt::ArrowCursor);
    if (m_maximized)
        return;
    m_lastPos = event->pos();
    emit titleBarMouseMoved(mapToParent(event->pos() - m_pressPos));
}

void TitleBar::mouseReleaseEvent(QMouseEvent *event)
{
    setCursor(Qt::ArrowCursor);
    if (m_maximized)
        return;
    m_lastPos = event->pos();
    emit titleBarMouseReleased(mapToParent(event->pos() - m_pressPos));
}

// Qt sends a release after the double click as well; when the frame has just been maximised,
// mouseReleaseEvent drops it.
void TitleBar::mouseDoubleClickEvent(QMouseEvent *)
{
    showMaxRestore();
}
