// The image of a frame sequence at a slice position, between two frames.
#include "DicomRasterImage.h"
#include "ImageFrameInfo.h"
#include "ImagePixelInfo.h"
#include "RasterImage.h"
#include "Series.h"

#include <gtest/gtest.h>

#include <QVector>

namespace {

// A series whose sequence kind 1 holds frames at given slice locations, each
// a 2 x 2 unsigned 16-bit image of one value.
class LocatedSeries : public Series
{
public:
    LocatedSeries(const QVector<double> &locations, const QVector<int> &values)
        : Series(QStringLiteral("1.2.826.0.1.3680043.10.1104"), QWeakPointer<Study>())
        , m_locations(locations)
        , m_values(values)
    {
        FrameSequence sequence;
        sequence.groups.append(QVector<DicomFrameEntry>(locations.size()));
        sequence.firstPosition = locations.isEmpty() ? 0.0 : locations.first();
        sequence.lastPosition = locations.isEmpty() ? 0.0 : locations.last();
        std::lock_guard<std::recursive_mutex> guard(mutex());
        frameSequenceTable().insert(1, sequence);
    }

    int frameCount(int kind, int group) const override
    {
        return kind == 1 && group == 0 ? m_locations.size() : 0;
    }

    ImageFrameInfo frameInfo(int, int index, int, int) const override
    {
        ImagePixelInfo pixels;
        pixels.columns = 2;
        pixels.rows = 2;
        pixels.samplesPerPixel = 1;
        pixels.bitsAllocated = 16;
        DicomFrameAttributes attributes;
        attributes.rowDirection = Vector3d(1.0, 0.0, 0.0);
        attributes.columnDirection = Vector3d(0.0, 1.0, 0.0);
        attributes.position = Vector3d(0.0, 0.0, m_locations.value(index));
        return ImageFrameInfo(attributes, pixels, index + 1);
    }

    RasterImage frameImage(int, int index, int, int frame) const override
    {
        frames.append(frame);
        if (index < 0 || index >= m_values.size())
            return RasterImage();
        RasterImage image(QSize(2, 2), 4);
        for (int i = 0; i < 4; ++i)
            image.setValue(i % 2, i / 2, 0, float(m_values.at(index) + i));
        return image;
    }

    mutable QVector<int> frames;

private:
    QVector<double> m_locations;
    QVector<int> m_values;
};

// The value at (0, 0) of the image at a position, or -1 when there is none.
int valueAt(Series &series, double position)
{
    const RasterImage image = DicomRasterImage::betweenFrames(&series, 7, 1, position, 0);
    return image.isValid() ? int(image.value(0, 0, 0)) : -1;
}

TEST(RasterImageBetweenFramesTest, FramesAndBlendsAlongTheAxis)
{
    LocatedSeries ascending({ 10.0, 12.0, 14.0 }, { 100, 200, 400 });
    struct Case { double position; int value; };
    // span 4, n 3: the margin is 4 x (4 x 0.5 / 3).
    const Case cases[] = {
        { 10.0, 100 }, { 11.0, 150 }, { 12.0, 200 }, { 13.0, 300 }, { 13.5, 350 }, { 14.0, 400 },
        { 10.5, 125 }, { 14.0 + 2.6, 400 }, { 14.0 + 2.7, -1 }, { 10.0 - 2.6, 100 }, { 10.0 - 2.7, -1 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(valueAt(ascending, c.position), c.value) << c.position;
    // The frame argument reaches the series' accessors unchanged.
    EXPECT_TRUE(ascending.frames.count(7) == ascending.frames.size());

    // The blended image takes its description from the frame before it, and
    // blends every value, truncating toward zero.
    const RasterImage blended = DicomRasterImage::betweenFrames(&ascending, 0, 1, 11.0, 0);
    ASSERT_TRUE(blended.isValid());
    EXPECT_EQ(blended.format(), 4);
    EXPECT_EQ(blended.value(1, 1, 0), 153.0f);   // 103 + (203 - 103) / 2

    LocatedSeries descending({ 5.0, 3.0, 1.0 }, { 100, 200, 300 });
    EXPECT_EQ(valueAt(descending, 4.0), 150);
    EXPECT_EQ(valueAt(descending, 1.5), 275);
    EXPECT_EQ(valueAt(descending, -1.0), 300);   // within the margin of 8 / 3
    EXPECT_EQ(valueAt(descending, -2.0), -1);

    LocatedSeries single({ 7.0 }, { 42 });
    EXPECT_EQ(valueAt(single, 1000.0), 42);
    LocatedSeries empty({}, {});
    EXPECT_EQ(valueAt(empty, 0.0), -1);
    EXPECT_FALSE(DicomRasterImage::betweenFrames(nullptr, 0, 1, 0.0, 0).isValid());
    EXPECT_FALSE(DicomRasterImage::betweenFrames(&ascending, 0, 5, 11.0, 0).isValid());   // no such sequence
}

// Locations that do not run one way, or frames at one position: some frame
// or none, never a hang or a division by zero.
TEST(RasterImageBetweenFramesTest, UnsortedAndCoincidentLocations)
{
    LocatedSeries coincident({ 3.0, 3.0, 3.0 }, { 100, 200, 300 });
    const int atSame = valueAt(coincident, 3.0);
    EXPECT_TRUE(atSame == 100 || atSame == 200 || atSame == 300) << atSame;
    EXPECT_NE(valueAt(coincident, 3.5), -1);

    LocatedSeries pair({ 0.0, 2.0, 2.0, 4.0 }, { 100, 200, 300, 400 });
    const int between = valueAt(pair, 2.0);
    EXPECT_TRUE(between == 200 || between == 300) << between;

    LocatedSeries unsorted({ 0.0, 9.0, -4.0, 3.0, 10.0 }, { 1, 2, 3, 4, 5 });
    for (double position = -1.0; position <= 11.0; position += 0.25)
        valueAt(unsorted, position);
}

} // namespace
