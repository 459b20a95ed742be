/*
 * Builds a button for each frame that exists at construction and marks the one holding the form.
 * The set of buttons is fixed from then on, and setActiveMonitor only moves the mark.
 */
#include "MonitorSelectWidget.h"

#include "Form.h"
#include "FrameManager.h"
#include "MonitorSelectButton.h"

#include <QBoxLayout>
#include <QGridLayout>

MonitorSelectWidget::MonitorSelectWidget(Form *form, int orientation)
    : QWidget(form)
    , m_orientation(orientation)
{
    FrameManager *frames = FrameManager::instance();
    const int count = frames ? frames->frameCount() : 0;
    const int current = form ? form->frameIndex() : 0;
    QLayout *layout = nullptr;
    if (orientation == 0)
        layout = new QVBoxLayout;
    else if (orientation == 1)
        layout = new QHBoxLayout;
    else if (orientation == 2)
        layout = new QGridLayout;
    else
        return;
    for (int i = 0; i < count; ++i) {
        auto *button = new MonitorSelectButton(this);
        button->setMonitorIndex(i);
        button->setActive(i == current);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        if (auto *grid = qobject_cast<QGridLayout *>(layout))
            grid->addWidget(button, i / 2, i % 2);
        else
            static_cast<QBoxLayout *>(layout)->addWidget(button);
        m_buttons.append(button);
    }
    setLayout(layout);
}

void MonitorSelectWidget::setActiveMonitor(int index)
{
    for (MonitorSelectButton *button : m_buttons) {
        // An index that matches no button clears the mark everywhere. setActive only stores the
        // flag, hence the update() after it.
        button->setActive(button->monitorIndex() == index);
        button->update();
    }
}
