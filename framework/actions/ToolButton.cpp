/*
 * Gives the QToolButton subclass its constructor and destructor, with no added behaviour.
 */
#include "ToolButton.h"

ToolButton::ToolButton(QWidget *parent)
    : QToolButton(parent)
{
}

ToolButton::~ToolButton() = default;
