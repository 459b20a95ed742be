/*
 * Assembles the skin preview: a patterned background, a mock floating frame centred on it, and a
 * mock form inside the frame. setupUi() builds from the outside in, then copies the form's title
 * and icon to the frame.
 */
#include "SkinPreviewWidget.h"

#include "SkinSelectionForm.h"
#include "SkinSelectionFrame.h"

#include <QHBoxLayout>
#include <QPainter>

SkinBgWidget::SkinBgWidget(QWidget *parent)
    : QFrame(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
}

void SkinBgWidget::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    // Inset by the 2-pixel line width so the sunken border stays visible: at 500 x 350 the fill
    // covers 496 x 346. The dense pattern goes over the solid colour, which shows through its
    // gaps.
    const QRect inner(2, 2, width() - 4, height() - 4);
    painter.fillRect(inner, QBrush(QColor(41, 57, 85), Qt::SolidPattern));
    painter.fillRect(inner, QBrush(QColor(52, 72, 104), Qt::Dense2Pattern));
}

SkinTabWidget::SkinTabWidget(QWidget *parent)
    : QTabWidget(parent)
{
    addTab(new QWidget(this), tr("Data Source #1"));
    addTab(new QWidget(this), tr("Data Source #2"));
    setDocumentMode(false);
    setMinimumSize(388, 200);
}

SkinPreviewWidget::SkinPreviewWidget()
{
    setupUi();
}

void SkinPreviewWidget::setupUi()
{
    m_background = new SkinBgWidget(this);
    m_background->setFixedSize(500, 350);

    // Made without parent: the layout adopts it as an ordinary child, no longer a window.
    m_frame = new SkinSelectionFrame(nullptr, Qt::WindowFlags());
    // Smaller than the background by 100 x 50, which leaves 50 pixels at the left and right and 25
    // above and below.
    m_frame->setFixedSize(400, 300);
    auto *backgroundLayout = new QHBoxLayout(m_background);
    backgroundLayout->addWidget(m_frame);

    auto *form = new SkinSelectionForm;
    m_frame->setForm(form);
    m_frame->setTitle(form->windowTitle());
    m_frame->setIcon(form->windowIcon().pixmap(16, 16).toImage());
    m_frame->raise();
    // Changing a widget's parent hides it, so this has to follow setForm().
    form->show();

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(m_background);
}
