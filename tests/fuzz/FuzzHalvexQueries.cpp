// The ray-tracing library's geometric queries of a small volume on the CPU:
// planes and slabs, curved slices, sections and picks, with whatever numbers
// the input holds (finite but extreme ones above all). A query must either
// answer or refuse with its error and leave its output as it was.
//
// Input: kind (0 slab, 1 curved slice, 2 sections, 3 pick), method, width,
// height, then raw little-endian doubles (missing ones are 0).
#include <Halvex.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kSize = 12;

struct Fixture {
    HXVolume *volume = nullptr;
    HXContext *context = nullptr;
    std::vector<uint32_t> output = std::vector<uint32_t>(32 * 32, 0);

    Fixture()
    {
        volume = hxCreateVolume();
        if (hxSetVolumeDimensions(volume, kSize, kSize - 2, kSize - 4, 1.0, 1.0, 1.5) != HXNoError
            || hxSetVolumeDensityRange(volume, 0, 4095) != HXNoError
            || hxAllocateVolume(volume, 0, 0) != HXNoError)
            std::abort();
        std::vector<uint16_t> slice(size_t(kSize) * (kSize - 2));
        for (int z = 0; z < kSize - 4; ++z) {
            for (size_t i = 0; i < slice.size(); ++i)
                slice[i] = uint16_t((i * 37 + size_t(z) * 101) % 4096);
            if (hxAddVolumeSlice(volume, slice.data(), HXTypeUnsigned16) != HXNoError)
                std::abort();
        }
        context = hxCreateContext();
        if (hxSetLayerVolume(context, 0, volume) != HXNoError
            || hxSetOutputImage(context, output.data(), 32, 32, 32 * 4) != HXNoError)
            std::abort();
        for (int d = 0; d <= 4095; ++d)
            hxSetLayerOpacity(context, 0, d, d > 2000 ? 0.2f : 0.0f);
    }
};

class Input
{
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    uint8_t byte()
    {
        return m_at < m_size ? m_data[m_at++] : 0;
    }
    double number()
    {
        // Taken at once: GCC's vectoriser misreads a loop of byte() as
        // writing past the array. Zeros past the input's end.
        uint8_t bytes[sizeof(double)] = {};
        const size_t taken = std::min(sizeof bytes, m_size - m_at);
        if (taken > 0)
            std::memcpy(bytes, m_data + m_at, taken);
        m_at += taken;
        double value;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// A refused query must not have written its output.
template <typename T>
void checkUntouched(HXError error, const std::vector<T> &output, T sentinel)
{
    if (error == HXNoError)
        return;
    for (const T &value : output) {
        if (value != sentinel)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    Input input(data, size);
    const int kind = input.byte() % 4;
    const HXEnum method = HXEnum(HXTraceMIP + input.byte() % 4);
    const int width = 1 + input.byte() % 16;
    const int height = 1 + input.byte() % 16;
    const int16_t sentinel = 0x1234;
    std::vector<int16_t> image(size_t(width) * height, sentinel);

    switch (kind) {
    case 0: {
        double origin[3];
        double axes[6];
        for (double &v : origin)
            v = input.number();
        for (double &v : axes)
            v = input.number();
        const float thickness = float(input.number());
        checkUntouched(hxGetVolumeSlab(fixture.volume, origin, axes, width, height, method, thickness,
                                       image.data(), HXTypeSigned16),
                       image, sentinel);
        break;
    }
    case 1: {
        HXCurvePoint points[4];
        const int count = 2 + input.byte() % 3;
        for (int i = 0; i < count; ++i) {
            float *values = points[i].position;
            for (int k = 0; k < 9; ++k)
                values[k] = float(input.number());
        }
        const float ymin = float(input.number());
        const float ymax = float(input.number());
        const float thickness = float(input.number());
        checkUntouched(hxGetVolumeCurvedSlice(fixture.volume, points, count, ymin, ymax, width, height, method,
                                              thickness, image.data(), HXTypeSigned16),
                       image, sentinel);
        break;
    }
    case 2: {
        const int count = 1 + width % 4;
        std::vector<float> sections(size_t(count) * 6);
        for (float &v : sections)
            v = float(input.number());
        std::vector<float> results(size_t(count), 7.0f);
        checkUntouched(hxIntersectSections(fixture.context, count, sections.data(), results.data()), results,
                       7.0f);
        break;
    }
    default: {
        const float x = float(input.number());
        const float y = float(input.number());
        std::vector<double> ray(6, 7.0);
        checkUntouched(hxPickPoint(fixture.context, 0, x, y, ray.data(), ray.data() + 3), ray, 7.0);
        break;
    }
    }
    return 0;
}
