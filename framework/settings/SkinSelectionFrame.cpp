/*
 * Imitates a floating window frame: a title bar with icon, title and five buttons above an area
 * that takes a form. SkinSelectionFrame owns the layout and passes title and icon on to
 * SkinTitleBar, while setForm() puts the form into the content area. The buttons are connected to
 * nothing.
 */
#include "SkinSelectionFrame.h"

#include "Form.h"
#include "ResourceIcons.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The object name is what a style sheet can select the button by, so renaming one can detach it
// from a skin's rules.
QPushButton *titleButton(QWidget *parent, const char *name, const QString &icon, const QString &toolTip)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIcon(ResourceIcons::icon(icon));
    button->setToolTip(toolTip);
    return button;
}
} // namespace

SkinTitleBar::SkinTitleBar(QWidget *parent)
    : QWidget(parent)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    m_minimizeButton = titleButton(this, "m_minimizeButton", QStringLiteral(":/Common/images/cut_down"), tr("Minimize window"));
    m_maximizeButton = titleButton(this, "m_maximizeButton", QStringLiteral(":/Common/images/cut_up"), tr("Maximize window"));
    m_closeButton = titleButton(this, "m_closeButton", QStringLiteral(":/Common/images/close_tab"), tr("Close window"));
    m_fullScreenButton = titleButton(this, "m_fullScreenButton", QStringLiteral(":/Common/images/fullscreen"), tr("Fullscreen"));
    m_dockButton = titleButton(this, "m_dockButton", QStringLiteral(":/Common/elements/arrow_up_V2"), tr("Dock window"));

    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("TitleBarIcon"));
    // setIcon() does not scale, so a larger image would be cut to these 16 x 16 pixels.
    m_icon->setFixedSize(16, 16);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("TitleBarTitle"));

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(m_icon);
    layout->addSpacing(2);
    layout->addWidget(m_title);
    for (QPushButton *button : {m_dockButton, m_fullScreenButton, m_minimizeButton, m_maximizeButton, m_closeButton})
        layout->addWidget(button, 0, Qt::AlignVCenter);
    // Index 3 lies just after icon (0), spacing (1) and title (2), so the stretch pushes the five
    // buttons to the right edge. An item added before the title would shift this index.
    layout->insertStretch(3, 500);
    layout->setSpacing(2);
    // The bar grows in width only; extra height goes to the content below it.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SkinTitleBar::setTitle(const QString &title)
{
    m_title->setText(title);
}

void SkinTitleBar::setIcon(const QImage &icon)
{
    m_icon->setPixmap(QPixmap::fromImage(icon));
}

SkinSelectionFrame::SkinSelectionFrame(QWidget *parent, Qt::WindowFlags flags)
    : QFrame(parent, flags)
{
    setFrameShape(QFrame::StyledPanel);
    // Replaces the flags given to the constructor: the frame starts as a borderless top-level
    // window and stays one until a layout or a new parent adopts it.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::CustomizeWindowHint);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_titleBar = new SkinTitleBar(this);
    m_content = new QWidget(this);
    m_content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_titleBar);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(0);
    // The second set of margins applies to the content alone: the layouts inset the title bar by 3
    // pixels and the content by 3 + 3 = 6.
    auto *inner = new QVBoxLayout;
    inner->setContentsMargins(3, 3, 3, 3);
    inner->setSpacing(0);
    inner->addWidget(m_content);
    layout->addLayout(inner);

    setAutoFillBackground(true);
}

// The form must not be null. Adding it to the layout moves it on from this frame to m_content, the
// widget that layout belongs to, so the form's final parent is m_content. An earlier form is not
// removed, so this suits a single call.
void SkinSelectionFrame::setForm(Form *form)
{
    m_form = form;
    form->setParent(this);
    form->setParentType(Form::PT_FLOATING);
    m_contentLayout->addWidget(form);
}

void SkinSelectionFrame::setTitle(const QString &title)
{
    m_titleBar->setTitle(title);
    // The window title is set along with the visible label, so both carry the same text.
    setWindowTitle(title);
}

void SkinSelectionFrame::setIcon(const QImage &icon)
{
    m_titleBar->setIcon(icon);
    setWindowIcon(QIcon(QPixmap::fromImage(icon)));
}
