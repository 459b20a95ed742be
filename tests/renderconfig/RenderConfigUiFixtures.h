#pragma once

#include "HotkeySettings.h"
#include "RenderConfigManager.h"
#include "WLSelectDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

// The built-in configurations and the hot-key table, with numbers typed and
// shown the C locale's way.
class RenderConfigUiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale::c());
        QFile::remove(QStringLiteral("hx_config.xml"));
        RenderConfigManager::setSaveEnabled(false);
        ASSERT_TRUE(RenderConfigManager::createInstance());
        HotkeySettings::instance()->loadHotkeys();
    }

    void TearDown() override
    {
        flushDeletions();
        RenderConfigManager::destroyInstance();
    }

    static RenderConfigManager *manager() { return RenderConfigManager::instance(); }

    // Runs the widgets' deferred deletions, as the event loop would.
    static void flushDeletions()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
};

// Runs `inside` on the W/L dialog once a modal loop shows it. The caller then
// starts that loop; `inside` ends it (accept, reject) or the watchdog rejects
// it after five seconds, so a missing dialog fails instead of hanging.
inline void whenDialogShows(std::function<void(WLSelectDialog *)> inside)
{
    auto *poll = new QTimer;
    poll->setInterval(5);
    auto started = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, inside, started] {
        auto *dialog = qobject_cast<WLSelectDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            if (++*started > 1000) {
                ADD_FAILURE() << "no W/L dialog became modal";
                poll->deleteLater();
            }
            return;
        }
        poll->stop();
        poll->deleteLater();
        inside(dialog);
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the dialog was left open";
            dialog->reject();
        }
    });
    poll->start();
}

// Runs `inside` on the first modal dialog of type T once its loop runs; a
// watchdog fails the test instead of hanging when none shows.
template<typename T>
inline void whenModal(std::function<void(T *)> inside)
{
    auto *poll = new QTimer;
    poll->setInterval(5);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, inside, ticks] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog) {
            if (++*ticks > 1000) {
                ADD_FAILURE() << "no dialog became modal: "
                              << (QApplication::activeModalWidget() ? QApplication::activeModalWidget()->metaObject()->className() : "none");
                poll->deleteLater();
            }
            return;
        }
        poll->stop();
        poll->deleteLater();
        inside(dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    poll->start();
}
