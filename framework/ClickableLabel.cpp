/*
 * Paints the swatch through a style sheet and signals each press, of whichever mouse button,
 * before QLabel handles it.
 */
#include "ClickableLabel.h"

#include <QMouseEvent>

ClickableLabel::ClickableLabel(QWidget *parent)
    : QLabel(parent)
{
    setAutoFillBackground(true);
}

ClickableLabel::~ClickableLabel() = default;

void ClickableLabel::setColor(const QColor &color)
{
    m_color = color;
    // Pure red gives rgb(255, 0, 0); alpha is not written, so a translucent colour shows opaque.
    setStyleSheet(QStringLiteral("QLabel { background-color: rgb(%1, %2, %3); border: 1px solid black;}")
                      .arg(color.red())
                      .arg(color.green())
                      .arg(color.blue()));
}

void ClickableLabel::mousePressEvent(QMouseEvent *event)
{
    emit clicked();
    QLabel::mousePressEvent(event);
}
