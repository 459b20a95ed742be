#pragma once

#include "TableSeries.h"

#include "Halvex.h"
#include "LoadVolumeForSeriesThread.h"
#include "RasterImage.h"
#include "VolumeModel.h"

#include <QList>
#include <QPair>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

namespace VolumeTestSupport {

// The highest real value a built volume holds; NaN without one.
inline double highestValue(const VolumeModel *model)
{
    if (!model)
        return std::nan("");
    std::vector<qint16> voxels(size_t(model->byteSize() / 2));
    EXPECT_EQ(hxReadVolumeVoxels(model->volume(), voxels.data(), HXTypeSigned16), HXNoError);
    return double(model->rescale().slope()) * *std::max_element(voxels.begin(), voxels.end())
        + double(model->rescale().intercept());
}

// Signed 16-bit values of synthetic frames: frame i of phase g.
inline qint16 framePattern(int x, int y, int frame, int group)
{
    return qint16((x * 7 + y * 13 + frame * 29 + group * 3) % 200 - 50);
}

// A table series whose frames carry pixels. Chosen frames have none; a hook
// sees every frame handed out; both accessors count their calls.
class PixelTableSeries : public TableSeries
{
public:
    using TableSeries::TableSeries;

    RasterImage frameImage(int kind, int index, int group, int frame) const override
    {
        ++images;
        if (onFrame)
            onFrame(group, index);
        if (group == missingGroup && index == missingFrame)
            return RasterImage();
        const QSize size = frameInfo(kind, index, group, frame).size;
        RasterImage image(size, RasterImage::Signed16);
        auto *bits = reinterpret_cast<qint16 *>(image.bits());
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                bits[y * size.width() + x] = framePattern(x, y, index, group);
        return image;
    }
    QList<PixelDataHandle> lockFramesPixelData(int, int, int, int) const override
    {
        ++locks;
        return {};
    }

    mutable std::atomic<int> images{0};
    mutable std::atomic<int> locks{0};
    int missingGroup = -1;
    int missingFrame = -1;
    std::function<void(int group, int frame)> onFrame;
};

// The progress a loader reports, in order, recorded on its own thread.
class ProgressLog
{
public:
    explicit ProgressLog(LoadVolumeForSeriesThread *thread)
    {
        QObject::connect(
            thread, &FormThread::reportTotalCount, thread,
            [this](int total, const QString &text) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_totals.append(qMakePair(total, text));
                m_steps.append(QList<int>());
            },
            Qt::DirectConnection);
        // Workers report the steps of a load, under the loader's lock.
        QObject::connect(
            thread, &FormThread::reportCurrentStep, thread,
            [this](int step) {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_steps.isEmpty())
                    m_steps.last().append(step);
            },
            Qt::DirectConnection);
    }
    // The steps reported after each total count.
    QList<QList<int>> steps() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_steps;
    }
    QList<QPair<int, QString>> totals() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_totals;
    }
    // The texts that were not empty.
    QStringList texts() const
    {
        QStringList result;
        for (const auto &total : totals())
            if (!total.second.isEmpty())
                result.append(total.second);
        return result;
    }

private:
    mutable std::mutex m_mutex;
    QList<QPair<int, QString>> m_totals;
    QList<QList<int>> m_steps;
};

} // namespace VolumeTestSupport
