// Scaled frames on PoCL: the render image resampled onto the output image
// against the CPU passes of the same tables.
#include "HalvexOpenCLTestUtil.h"

#include <hxresample.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// Premultiplied BGRA: no colour above its alpha.
std::vector<uint8_t> premultipliedImage(int width, int height, unsigned seed)
{
    // Raw generator output with a modulus, rather than a standard distribution, gives the same
    // bytes for a seed with every standard library.
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        const int alpha = int(random() % 256);
        for (int c = 0; c < 3; ++c)
            pixels[i + c] = uint8_t(alpha ? random() % (alpha + 1) : 0);
        pixels[i + 3] = uint8_t(alpha);
    }
    return pixels;
}

// Runs the device resampling of source onto a copy of output.
std::vector<uint8_t> resampleOnDevice(const ImageResampleData *data, const std::vector<uint8_t> &source,
                                      std::vector<uint8_t> output, int zeroImage, HXError *error)
{
    OPENCL_DEVICE_RECORD *record = hxOpenCLGetDevice(0);
    cl_int status = CL_SUCCESS;
    cl_command_queue queue = hxOpenCLCreateQueue(record, &status);
    cl_mem in = hxOpenCLCreateInputBuffer(record, source.data(), source.size());
    // The buffer starts with the caller's pixels because the kernel may have to compose over them.
    // They are copied at creation, so the same vector can later receive the result.
    cl_mem out = clCreateBuffer(record->context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, output.size(),
                                output.data(), &status);
    *error = hxOpenCLResampleImage(record, queue, data, in, out, zeroImage);
    // A failed read replaces whatever the resampling reported, because the returned pixels then
    // say nothing about it.
    if (hxOpenCLReadBuffer(queue, out, output.data(), output.size()) != CL_SUCCESS)
        *error = HXErrorDevice;
    clReleaseMemObject(in);
    clReleaseMemObject(out);
    hxOpenCLReleaseQueue(record, queue);
    return output;
}

// An identity table makes the right answer known without a reference implementation: replacing the
// output must return the source image byte for byte. Composing over the output has no such simple
// answer and is compared with the CPU result.
TEST(HalvexOpenCLImageTest, TablesOfOnesReproduceAPremultipliedImage)
{
    EXPECT_EQ(runOnPocl([] {
        int failures = 0;
        const int width = 37, height = 23;
        // Each pixel maps to itself with weight 1.
        const size_t xBytes = size_t(width) * (sizeof(SampleData) + sizeof(float));
        const size_t yBytes = size_t(height) * (sizeof(SampleData) + sizeof(float));
        // One block holds the header, then the x table, then the y table, with no gaps. The byte
        // sizes stored in the header must match this layout.
        std::vector<char> storage(sizeof(ImageResampleData) + xBytes + yBytes);
        auto *data = reinterpret_cast<ImageResampleData *>(storage.data());
        *data = ImageResampleData { width, height, 4 * width, width, height, 4 * width, 0.0f, 0.0f,
                                    int(xBytes), int(yBytes) };
        // Within a table all entries come first and the weights follow directly, so the weights of
        // the 37-wide x table start after 37 SampleData.
        auto fill = [](char *table, int count) {
            auto *entries = reinterpret_cast<SampleData *>(table);
            auto *weights = reinterpret_cast<float *>(entries + count);
            for (int i = 0; i < count; ++i) {
                entries[i] = SampleData { hx_int16(i), hx_int16(i), i };
                weights[i] = 1.0f;
            }
        };
        fill(storage.data() + sizeof *data, width);
        fill(storage.data() + sizeof *data + xBytes, height);
        const std::vector<uint8_t> image = premultipliedImage(width, height, 1);
        const std::vector<uint8_t> background = premultipliedImage(width, height, 2);
        // Starting from an error means that only a reported success can pass the check below.
        HXError error = HXErrorDevice;
        // The output buffer holds a different random image beforehand, so equality also shows that
        // its old contents leave no trace when zeroImage is 1.
        CHILD_CHECK(resampleOnDevice(data, image, background, 1, &error) == image);
        CHILD_CHECK(error == HXNoError);
        // Composed over the output instead: the CPU passes say what to expect.
        std::vector<uint8_t> expected = background;
        CHILD_CHECK(hxResampleImageOver(nullptr, data, image.data(), expected.data()) == HXNoError);
        CHILD_CHECK(resampleOnDevice(data, image, background, 0, &error) == expected);
        // Guards the comparison above: if the background had no influence on the expected pixels,
        // composing and replacing could not be told apart.
        CHILD_CHECK(expected != image);
        return failures;
    }), 0);
}

TEST(HalvexOpenCLImageTest, ScaledFramesEqualTheCpuPasses)
{
    struct Case {
        int width, height;
        double scale;
    };
    // Factors below and above one cover both directions of scaling, and the odd sizes and uneven
    // factors keep the sample positions from always falling into a simple pattern.
    for (const Case &c : { Case { 101, 100, 0.5 }, Case { 64, 40, 0.37 }, Case { 50, 33, 1.7 } }) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(runOnPocl([&c] {
            int failures = 0;
            // Twelve extra bytes make three padding pixels per row: a width of 101 gives 416 bytes
            // instead of 404. Code that took the row length from the width would shift every row
            // after the first.
            const int bytesPerLine = 4 * c.width + 12;
            ImageResampleData *data = hxBuildImageResampleData(c.width, c.height, bytesPerLine, c.scale);
            CHILD_CHECK(data != nullptr);
            if (!data)
                return failures;
            const std::vector<uint8_t> render = premultipliedImage(data->sourceWidth, data->sourceHeight, 3);
            // The background is generated at the padded width, so the padding holds random bytes
            // too and a stray write there is likely to show.
            const std::vector<uint8_t> background = premultipliedImage(bytesPerLine / 4, c.height, 4);
            for (int zeroImage : { 1, 0 }) {
                // The CPU pass composes over what it finds, so a cleared image gives it the result
                // that zeroImage asks of the device. The device still receives the random
                // background in both rounds and has to disregard it itself when zeroImage is 1.
                std::vector<uint8_t> expected = zeroImage ? std::vector<uint8_t>(background.size(), 0) : background;
                CHILD_CHECK(hxResampleImageOver(nullptr, data, render.data(), expected.data()) == HXNoError);
                HXError error = HXErrorDevice;
                const std::vector<uint8_t> actual = resampleOnDevice(data, render, background, zeroImage, &error);
                CHILD_CHECK(error == HXNoError);
                // Only the output's own pixels are written, not the padding.
                int largest = 0;
                for (int y = 0; y < c.height; ++y)
                    for (int x = 0; x < 4 * bytesPerLine / 4; ++x) {
                        const size_t i = size_t(y) * bytesPerLine + x;
                        // Here x counts bytes. For width 101, bytes 0 to 403 are compared with the
                        // CPU result and bytes 404 to 415 with the untouched background; expected
                        // cannot serve for the padding, as it is zero there when zeroImage is 1.
                        const int want = x < 4 * c.width ? expected[i] : background[i];
                        largest = std::max(largest, std::abs(want - int(actual[i])));
                    }
                std::fprintf(stderr, "scale %.2f, zeroImage %d: largest difference %d\n", c.scale, zeroImage,
                             largest);
                // No rounding tolerance is allowed: device and CPU must agree on every byte.
                CHILD_CHECK(largest == 0);
            }
            // The tables belong to this test and are shared by both zeroImage rounds, so they are
            // released only after the loop.
            free(data);
            return failures;
        }), 0);
    }
}

} // namespace
