#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Calls the handler with the next modal widget, once it is up; gives up after a minute.
inline void whenModal(std::function<void(QWidget *)> handler)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(20);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, handler, clock] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal && clock->elapsed() < 60000)
            return;
        timer->stop();
        timer->deleteLater();
        if (modal)
            handler(modal);
    });
    timer->start();
}
