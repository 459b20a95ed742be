/*
 * Locks the pixel data of a run of slices on a pool thread and stores the handles in a result
 * vector shared under a mutex.
 */
#include "LoadPixelDataThread.h"

#include "SliceList.h"

#include "ThreadHandOff.h"

LoadPixelDataThread::LoadPixelDataThread(const SliceList *slices, int start, int first, int last,
                                         QVector<QList<PixelDataHandle>> *result, std::mutex *mutex)
    : m_slices(slices), m_start(start), m_first(first), m_last(last), m_result(result), m_mutex(mutex)
{
}

void LoadPixelDataThread::run()
{
    // Made on the loader's thread and handed over through Qt's pool.
    ThreadHandOff::take(this);
    // Both ends are included, and the vector must already reach m_last. With m_start 10, index 2
    // reads slice 12 into slot 2.
    for (int i = m_first; i <= m_last; ++i) {
        QList<PixelDataHandle> handles = m_slices->lockSlicePixelData(m_start + i);
        // Taken only for the store, so the mutex is not held while a slice is locked.
        std::lock_guard<std::mutex> lock(*m_mutex);
        (*m_result)[i] = std::move(handles);
    }
}
