#pragma once

#include "DicomFileRead.h"
#include "DicomFrameDecoder.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Holds every file read and frame decode off the GUI thread until released
// (or a hang guard's time has passed), and notes any made on the GUI thread,
// which it lets through: what a view or form reads as it opens shows here.
struct ReadGate
{
    inline static std::mutex mutex;
    inline static std::condition_variable opened;
    inline static bool open = false;
    inline static int held = 0;
    inline static std::atomic<bool> onGuiThread{false};

    ReadGate()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = false;
            held = 0;
            onGuiThread = false;
        }
        DicomFileRead::setReadObserver([](const QString &) { pass(); });
        DicomUtils::setFrameDecodeObserver([](const PixelDataCacheKey &, bool finished) {
            if (!finished)
                pass();
        });
    }
    ~ReadGate()
    {
        release();
        DicomFileRead::setReadObserver(nullptr);
        DicomUtils::setFrameDecodeObserver(nullptr);
    }
    ReadGate(const ReadGate &) = delete;
    ReadGate &operator=(const ReadGate &) = delete;

    static void pass()
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            onGuiThread = true;
            return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        ++held;
        opened.wait_for(lock, std::chrono::seconds(30), [] { return open; });
    }
    static int heldCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return held;
    }
    static void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};
