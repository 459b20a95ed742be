// A phase of slices whose geometry, pixel description and rescales are
// whatever numbers the input holds, made into slice lists and volume models
// as the volume loader makes them; a model must build or refuse, and a built
// one must place and convert every slice, without any voxel storage.
//
// Input: mode, pixel format, CT flag, columns and rows (1..64 each), the
// series' pixel spacing (float), then per frame: position (3 doubles), row
// and column directions (6 doubles), pixel spacing, rescale slope and
// intercept (3 floats), columns and rows (1..64 each); up to 64 frames, the
// last one taking what is left (missing bytes are 0).
#include "../modules/volume/TableSeries.h"

#include "SliceList.h"
#include "VolumeModel.h"

#include <QTransform>
#include <QVector>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

class Input
{
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    template <typename T>
    T number()
    {
        // Taken at once: GCC's vectoriser misreads a loop of byte() as
        // writing past the array. Zeros past the input's end.
        uint8_t bytes[sizeof(T)] = {};
        const size_t taken = std::min(sizeof bytes, m_size - m_at);
        if (taken > 0)
            std::memcpy(bytes, m_data + m_at, taken);
        m_at += taken;
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }
    Vector3d vector() { return Vector3d(number<double>(), number<double>(), number<double>()); }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace VolumeTestSupport;
    Input in(data, size);
    const int mode = int8_t(in.byte());
    const uint8_t format = in.byte();
    VolumeTestSupport::Pixels pixels;
    pixels.bitsAllocated = (format & 1) ? 16 : 8;
    pixels.bitsStored = pixels.bitsAllocated;
    pixels.pixelRepresentation = (format >> 1) & 1;
    pixels.samplesPerPixel = (format & 4) ? 3 : 1;
    if (format & 8)
        pixels.bitsAllocated = 12;
    pixels.modality = in.byte() & 1 ? QStringLiteral("CT") : QStringLiteral("MR");
    const int columns = 1 + in.byte() % 64;
    const int rows = 1 + in.byte() % 64;
    pixels.pixelSpacing = in.number<float>();

    QVector<Frame> frames;
    while (!in.atEnd() && frames.size() < 64) {
        Frame f;
        f.position = in.vector();
        f.row = in.vector();
        f.column = in.vector();
        f.spacing = in.number<float>();
        f.slope = in.number<float>();
        f.intercept = in.number<float>();
        f.size = QSize(1 + in.byte() % 64, 1 + in.byte() % 64);
        frames.append(f);
    }
    if (!frames.isEmpty())
        frames.first().size = QSize(columns, rows);
    TableSeries series({frames}, pixels);

    for (int m : {mode, 2}) {
        const SliceList list(&series, 0, m);
        double orientation[9];
        double bounds[6];
        sliceOrientation(list, orientation);
        computeVolumeBounds(list, bounds);
        const VolumeModel model(&series, 0, m);
        if (!model.volume())
            continue;
        double matrix[16];
        model.voxelToWorldMatrix(matrix);
        model.worldToVoxelMatrix(matrix);
        const QSize sliceSize = model.seriesSliceSize();
        std::vector<uint8_t> pixelsOfSlice(size_t(sliceSize.width()) * sliceSize.height() * 2, 0x5A);
        QVector<uchar> buffer;
        for (int k = 0; k < list.sliceCount(); ++k) {
            model.sliceTransform(list, k);
            model.convertSlice(list, k, pixelsOfSlice.data(), &buffer);
        }
    }
    return 0;
}
