#include "MPRView.h"

#include "MPRRenderView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

MPRView::MPRView(QWidget *parent, Form *form, bool curved)
    : QFrame(parent)
    , m_form(form)
    , m_curved(curved)
{
    setObjectName(QStringLiteral("MPRView"));
    setAcceptDrops(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(1);

    auto *titleBar = new QHBoxLayout;
    titleBar->setContentsMargins(2, 0, 2, 0);
    m_colorMark = new QLabel(this);
    m_colorMark->setFixedSize(12, 12);
    m_title = new QLabel(this);
    m_maximizeButton = new QToolButton(this);
    m_maximizeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarMaxButton));
    m_maximizeButton->setAutoRaise(true);
    m_restoreButton = new QToolButton(this);
    m_restoreButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarNormalButton));
    m_restoreButton->setAutoRaise(true);
    titleBar->addWidget(m_colorMark);
    titleBar->addWidget(m_title, 1);
    titleBar->addWidget(m_maximizeButton);
    titleBar->addWidget(m_restoreButton);
    layout->addLayout(titleBar);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    m_renderView = new MPRRenderView(this);
    m_renderView->setForm(form);
    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    body->addWidget(m_renderView, 1);
    body->addWidget(m_scrollBar);
    layout->addLayout(body, 1);

    connect(m_renderView, &MPRRenderView::viewSelected, this, &MPRView::onViewSelected);
    connect(m_maximizeButton, &QToolButton::clicked, this, [this] { emit viewMaximized(this); });
    connect(m_restoreButton, &QToolButton::clicked, this, [this] { emit viewUnmaximized(this); });
}

MPRView::~MPRView() = default;

QString MPRView::title() const
{
    return m_title->text();
}

void MPRView::setTitle(const QString &title)
{
    m_title->setText(title);
}

void MPRView::setColor(const QColor &color)
{
    m_color = color;
    m_colorMark->setStyleSheet(QStringLiteral("background-color: %1;").arg(color.name()));
    QPalette palette = m_title->palette();
    palette.setColor(QPalette::WindowText, color);
    m_title->setPalette(palette);
}

void MPRView::setSelected(bool selected)
{
    m_selected = selected;
    setObjectName(selected ? QStringLiteral("MPRView_selected") : QStringLiteral("MPRView"));
    // The skins style the frame by name.
    style()->unpolish(this);
    style()->polish(this);
}

void MPRView::setMaximizeButtonsVisible(bool visible)
{
    m_maximizeButton->setVisible(visible);
    m_restoreButton->setVisible(visible);
}

void MPRView::setScrollBarVisible(bool visible)
{
    m_scrollBar->setVisible(visible);
}

void MPRView::onViewSelected()
{
    emit viewSelected(this);
}
