#pragma once

#include "PixelDataHandle.h"

#include <QList>
#include <QRunnable>
#include <QVector>

#include <mutex>

class SliceList;

// Locks the decoded pixel data of a run of slices of one batch, decoding the
// frames the cache does not hold, so that the loader can copy them into the
// volume without waiting for a decoder per slice. Runs on the loader's
// private pool, which deletes it.
class LoadPixelDataThread : public QRunnable
{
public:
    // first and last are inclusive and relative to start; the result vector
    // holds one element per slice of the batch, guarded by mutex.
    LoadPixelDataThread(const SliceList *slices, int start, int first, int last,
                        QVector<QList<PixelDataHandle>> *result, std::mutex *mutex);

    void run() override;

private:
    const SliceList *m_slices;
    int m_start;
    int m_first;
    int m_last;
    QVector<QList<PixelDataHandle>> *m_result;
    std::mutex *m_mutex;
};
