#include "FloatingFrame.h"

#include "FrameManager.h"

#include <QCloseEvent>

FloatingFrame::FloatingFrame(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
}

FloatingFrame::~FloatingFrame() = default;

void FloatingFrame::closeEvent(QCloseEvent *event)
{
    if (FrameManager *manager = FrameManager::instance())
        manager->removeFloatingFrame(this);
    event->accept();
}
