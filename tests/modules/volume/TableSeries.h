#pragma once

#include "../../dicom/SeriesFixtures.h"

#include "ImageFrameInfo.h"
#include "Series.h"

#include <QSize>
#include <QString>
#include <QVector>

namespace VolumeTestSupport {

// One frame of a synthetic phase, in the order of the spatially sorted
// sequence (highest along the normal first).
struct Frame
{
    Vector3d position;
    Vector3d row{1.0, 0.0, 0.0};
    Vector3d column{0.0, 1.0, 0.0};
    float spacing = 0.5f;
    QSize size{64, 64};
    float slope = 1.0f;
    float intercept = 0.0f;
};

// Axial frames whose distances (between sequence neighbours) are given,
// descending along z from the sum of the distances.
inline QVector<Frame> axialFrames(const QVector<double> &distances)
{
    double z = 0.0;
    for (double d : distances)
        z += d;
    QVector<Frame> frames;
    Frame frame;
    frame.position = Vector3d(-16.0, -16.0, z);
    frames.append(frame);
    for (double d : distances) {
        z -= d;
        frame.position.z = z;
        frames.append(frame);
    }
    return frames;
}

// The pixel description of a synthetic series' representative object.
struct Pixels
{
    int bitsAllocated = 16;
    int bitsStored = 16;
    int pixelRepresentation = 1;
    int samplesPerPixel = 1;
    float pixelSpacing = 0.5f;
    float sliceThickness = 1.0f;
    QString modality = QStringLiteral("MR");
};

// A series whose spatially sorted sequence is a table of frames, so that
// the slice geometry is exactly what a case gives, coincident frames within
// one phase included; its pixel description comes from one in-memory object.
class TableSeries : public Series
{
public:
    TableSeries(const QVector<QVector<Frame>> &groups, const Pixels &pixels = Pixels())
        : Series(QStringLiteral("1.2.3.4"), QWeakPointer<Study>()), m_groups(groups)
    {
        SeriesFixtures::Plane plane;
        if (!groups.isEmpty() && !groups.first().isEmpty()) {
            const Frame &first = groups.first().first();
            plane.position = first.position;
            plane.row = first.row;
            plane.column = first.column;
        }
        plane.pixelSpacing = pixels.pixelSpacing;
        DicomObject *object = SeriesFixtures::imageObject(QStringLiteral("1.2.3.4.1"), plane);
        ImagePixelInfo &info = object->imagePixelInfo();
        info.bitsAllocated = pixels.bitsAllocated;
        info.bitsStored = pixels.bitsStored;
        info.pixelRepresentation = pixels.pixelRepresentation;
        info.samplesPerPixel = pixels.samplesPerPixel;
        info.sliceThickness = pixels.sliceThickness;
        if (!groups.isEmpty() && !groups.first().isEmpty()) {
            info.columns = groups.first().first().size.width();
            info.rows = groups.first().first().size.height();
        }
        addObject(object);
        setModality(pixels.modality);
    }

    bool hasFrameSequence(int kind) const override { return kind == 1 && !m_groups.isEmpty(); }
    int groupCount(int kind) const override { return kind == 1 ? m_groups.size() : 0; }
    int frameCount(int kind, int group) const override
    {
        return kind == 1 && group >= 0 && group < m_groups.size() ? m_groups[group].size() : 0;
    }
    ImageFrameInfo frameInfo(int kind, int index, int group, int frame) const override
    {
        ImageFrameInfo info;
        if (kind != 1 || frame != 0 || group < 0 || group >= m_groups.size() || index < 0
            || index >= m_groups[group].size()) {
            return info;
        }
        const Frame &f = m_groups[group][index];
        info.size = f.size;
        info.attributes.position = f.position;
        info.attributes.rowDirection = f.row;
        info.attributes.columnDirection = f.column;
        info.attributes.pixelSpacing = f.spacing;
        info.attributes.setRescale(f.slope, f.intercept);
        return info;
    }

private:
    QVector<QVector<Frame>> m_groups;
};

} // namespace VolumeTestSupport
