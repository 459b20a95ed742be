#pragma once

#include "../dicom/SeriesFixtures.h"

#include "DicomObject.h"
#include "MethodController.h"
#include "Series.h"

#include <QHash>
#include <QThread>
#include <QVector>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

// A series whose frame loading keeps the series' contract with the
// controller (stop before each object, step offset, growing total, one step
// per frame) without touching files, and records what it was asked to load
// and on which thread. Its objects lie on distinct axial planes, so the
// spatially sorted sequence can be built.
class ScriptedSeries : public Series
{
public:
    // Called before each object is loaded, on the loading thread, with the
    // object's UID; false fails the load there, as an unreadable file does.
    using ObjectHook = std::function<bool(const QString &uid)>;

    explicit ScriptedSeries(int images = 0)
        : Series(QStringLiteral("1.2.826.0.1.3680043.10.999.22"), QWeakPointer<Study>())
    {
        for (int i = 0; i < images; ++i)
            addImage();
    }

    QString addImage(int frames = 1)
    {
        const int number = m_added++;
        const QString uid = QStringLiteral("1.2.826.0.1.3680043.10.999.22.%1").arg(number);
        DicomObject *object = SeriesFixtures::imageObject(
            uid, SeriesFixtures::axialAt(double(number)), number + 1, frames);
        // A multi-frame object without a slice thickness stays one
        // whole-object image instead of a volume walked frame by frame.
        if (frames > 1)
            object->imagePixelInfo().sliceThickness = 0.0f;
        addObject(object);
        return uid;
    }

    void setObjectHook(ObjectHook hook) { m_hook = std::move(hook); }
    void setFrameDelay(std::chrono::milliseconds delay) { m_frameDelay = delay; }

    struct Call
    {
        QVector<DicomFrameRef> references;
        QThread *thread;
    };

    QVector<Call> calls() const
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        return m_calls;
    }

    // How often each object was loaded, over every call.
    QHash<QString, int> objectLoads() const
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        // A copy of its own: a shared one would leave the loader thread to
        // tell by a relaxed reference count whether it may write in place.
        QHash<QString, int> copy;
        copy.insert(m_objectLoads);
        return copy;
    }

    int framesDecoded() const { return m_framesDecoded.load(); }

    bool loadFramesPixelData(const QVector<DicomFrameRef> &references, bool withPixels,
                             MethodController *controller) override
    {
        {
            std::lock_guard<std::mutex> lock(m_recordMutex);
            m_calls.append(Call{references, QThread::currentThread()});
        }
        QHash<QString, QVector<int>> framesByUid;
        for (const DicomFrameRef &reference : references)
            framesByUid[reference.objectUid()].append(reference.frame());
        int objectsDone = 0;
        int framesDone = 0;
        int total = references.size();
        for (const DicomFrameRef &reference : references) {
            if (!framesByUid.contains(reference.objectUid()))
                continue;
            if (controller && controller->isStopped())
                return false;
            DicomObject *found = object(reference.objectUid());
            if (!found || (m_hook && !m_hook(reference.objectUid())))
                return false;
            if (!withPixels) {
                if (controller)
                    controller->notifyCurrentStep(objectsDone);
            } else {
                const QVector<int> frames = framesByUid.value(reference.objectUid());
                const bool whole = frames.contains(-1);
                const int n = whole ? found->imagePixelInfo().numberOfFrames : frames.size();
                if (controller) {
                    controller->setStepOffset(framesDone);
                    if (whole && n > 1) {
                        total = total - 1 + n;
                        controller->notifyTotalCount(total, QString());
                    }
                }
                for (int i = 0; i < n; ++i) {
                    if (controller && controller->isStopped())
                        return false;
                    std::this_thread::sleep_for(m_frameDelay);
                    ++m_framesDecoded;
                    if (controller)
                        controller->notifyCurrentStep(i);
                }
                framesDone += n;
            }
            {
                std::lock_guard<std::mutex> lock(m_recordMutex);
                ++m_objectLoads[reference.objectUid()];
            }
            ++objectsDone;
            framesByUid.remove(reference.objectUid());
        }
        raiseLoadState(withPixels ? 2 : 1);
        return true;
    }

private:
    int m_added = 0;
    ObjectHook m_hook;
    std::chrono::milliseconds m_frameDelay{0};
    mutable std::mutex m_recordMutex;
    QVector<Call> m_calls;
    QHash<QString, int> m_objectLoads;
    std::atomic<int> m_framesDecoded{0};
};
