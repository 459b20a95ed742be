// The transfer function as the library receives it, density by density.
#include "Halvex.h"
#include "RenderConfig.h"
#include "Rescale.h"
#include "TransferFunctionUpload.h"
#include "WindowLevel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>

// Captures the calls uploadTransferFunction makes to the rendering library and compares them with
// the tables RenderConfig computes. The fixture installs a table of static functions in place of
// the library's calls; these write to the one Recorder that the static pointer names, with an
// entry per density. Each test uploads a range and then reads the entries back. The pointer has to
// be set for as long as the recording calls are installed, since they use it unchecked.
struct Recorded
{
    // Stays at -1 when no opacity call arrives, which tells a missed density from a transparent
    // one that received 0.
    float opacity = -1.0f;
    // The first index is the kind of colour: 0 ambient, 1 diffuse, 2 specular. The second is red,
    // green, blue.
    float colour[3][3] = {};
    int colourCalls = 0;
};

// What the upload handed to the library, per density.
struct Recorder
{
    // The callbacks are plain functions whose arguments carry no recorder, so they find it through
    // this pointer.
    static Recorder *current;
    // Indexing creates missing entries, so the size is the number of distinct densities seen,
    // provided it is checked before a test reads by density.
    std::map<int, Recorded> values;
    float gradientThreshold = -1.0f;
    int layer = -1;

    static HXError threshold(HXContext *, int layer, float value)
    {
        current->layer = layer;
        current->gradientThreshold = value;
        return HXNoError;
    }
    static HXError opacity(HXContext *, int, int density, float value)
    {
        current->values[density].opacity = value;
        return HXNoError;
    }
    static HXError colour(HXContext *, int, HXEnum kind, int density, float r, float g, float b)
    {
        Recorded &entry = current->values[density];
        // Turns the kind into an array index, which relies on the three colour kinds having
        // consecutive values from HXAmbientColor on.
        const int k = int(kind) - int(HXAmbientColor);
        // Another kind would index outside the colour array, so it is reported and refused before
        // the write.
        if (k < 0 || k > 2) {
            ADD_FAILURE() << "colour kind " << kind;
            return HXErrorBadValue;
        }
        entry.colour[k][0] = r;
        entry.colour[k][1] = g;
        entry.colour[k][2] = b;
        ++entry.colourCalls;
        return HXNoError;
    }
};
Recorder *Recorder::current = nullptr;

namespace {

const TransferFunctionCalls kRecording = {Recorder::threshold, Recorder::opacity, Recorder::colour};

FixedDecimal dec(double value)
{
    return FixedDecimal(value, 3);
}

ChartPoint point(double density, double opacity, double r, double g, double b, double ambient, double diffuse,
                 double specular)
{
    ChartPoint p;
    p.density = dec(density);
    p.opacity = dec(opacity);
    p.r = dec(r);
    p.g = dec(g);
    p.b = dec(b);
    p.ambient = dec(ambient);
    p.diffuse = dec(diffuse);
    p.specular = dec(specular);
    return p;
}

// Densities in Hounsfield units, lit where opaque.
RenderConfig litConfig(double diffuse = 0.7, double specular = 0.4)
{
    RenderConfig config;
    config.setType(RenderConfig::AbsoluteType);
    RenderConfigChart chart;
    chart.name = QStringLiteral("Main");
    chart.points = {point(-1000, 0.0, 0, 0, 0, 0.2, 0.0, 0.0), point(100, 0.2, 200, 120, 90, 0.3, diffuse, specular / 4),
                    point(600, 0.9, 255, 250, 230, 0.25, diffuse, specular)};
    config.addChart(chart);
    return config;
}

using Table = std::unique_ptr<float, decltype(&std::free)>;

} // namespace

class TransferFunctionUploadTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the calls are installed, so that no recorded call can meet a null pointer.
        // TearDown undoes the two in the opposite order.
        Recorder::current = &m_recorder;
        setTransferFunctionCalls(&kRecording);
        m_context = hxCreateContext();
        ASSERT_NE(m_context, nullptr);
    }
    void TearDown() override
    {
        setTransferFunctionCalls(nullptr);
        Recorder::current = nullptr;
        hxDestroyContext(m_context);
    }

    Recorder m_recorder;
    HXContext *m_context = nullptr;
};

// Stored values with slope 1 and intercept -1024, as a CT stores them.
TEST_F(TransferFunctionUploadTest, ValuesAreTheColourTableTimesTheLightingTable)
{
    const Rescale rescale(1.0, -1024.0);
    WindowLevel windowLevel(40.0f, 400.0f, 12.5f);
    RenderConfig config = litConfig();
    const int low = 0, high = 2200;
    // Method 0 is the shaded one here. The range covers -1024 to 1176 Hounsfield units, beyond the
    // chart points at both ends.
    ASSERT_TRUE(uploadTransferFunction(m_context, 2, &config, &windowLevel, 0, rescale, low, high));
    EXPECT_EQ(m_recorder.layer, 2);
    EXPECT_FLOAT_EQ(m_recorder.gradientThreshold, 12.5f);

    Table colours(config.createRgbaFloatTable(low, high, rescale, windowLevel), &std::free);
    Table lighting(config.createLightingTable(low, high, rescale, windowLevel), &std::free);
    ASSERT_TRUE(colours && lighting);
    // Checked before the loop, where indexing by density would add an entry that the upload had
    // skipped.
    ASSERT_EQ(m_recorder.values.size(), size_t(high - low + 1));
    int lit = 0;
    for (int v = low; v <= high; ++v) {
        SCOPED_TRACE(v);
        const Recorded &got = m_recorder.values[v];
        // Both tables start at low, with four floats per density for colour and opacity and three
        // for the ambient, diffuse and specular shares.
        const float *rgba = colours.get() + 4 * (v - low);
        const float *l = lighting.get() + 3 * (v - low);
        ASSERT_EQ(got.colourCalls, 3);
        EXPECT_EQ(got.opacity, rgba[3]);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(got.colour[0][c], rgba[c] * l[0]);
            EXPECT_EQ(got.colour[1][c], rgba[c] * l[1]);
            // The specular share goes up unmultiplied, the same for red, green and blue, so
            // highlights don't take the tissue's colour.
            EXPECT_EQ(got.colour[2][c], l[2]);
        }
        lit += l[1] > 0.0f;
    }
    // The table is not trivially flat: the lit part and the colour ramp show.
    EXPECT_GT(lit, 1000);
    // Stored 1624 is 1624 - 1024 = 600 Hounsfield units, the chart's last point, with red 255 and
    // diffuse 0.7.
    EXPECT_GT(m_recorder.values[1624].colour[1][0], 0.5f);
    // Stored 0 is -1024, below the first point at -1000, whose opacity is 0.
    EXPECT_EQ(m_recorder.values[0].opacity, 0.0f);
}

// Projections get the bare colour as ambient and no shading; a lit
// configuration without diffuse or specular share needs no shading either.
TEST_F(TransferFunctionUploadTest, ProjectionsAndUnlitConfigurationsAreNotShaded)
{
    const Rescale rescale(1.0, -1024.0);
    WindowLevel windowLevel;
    RenderConfig lit = litConfig();
    Table colours(lit.createRgbaFloatTable(0, 1500, rescale, windowLevel), &std::free);
    for (int method : {1, 2, 3}) {
        SCOPED_TRACE(method);
        // Without this, entries from the previous method would satisfy the size check even if
        // nothing was uploaded.
        m_recorder.values.clear();
        EXPECT_FALSE(uploadTransferFunction(m_context, 0, &lit, &windowLevel, method, rescale, 0, 1500));
        ASSERT_EQ(m_recorder.values.size(), 1501u);
        for (int v = 0; v <= 1500; v += 7) {
            const Recorded &got = m_recorder.values[v];
            const float *rgba = colours.get() + 4 * v;
            EXPECT_EQ(got.opacity, rgba[3]);
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(got.colour[0][c], rgba[c]);
                EXPECT_EQ(got.colour[1][c], 0.0f);
                EXPECT_EQ(got.colour[2][c], 0.0f);
            }
        }
    }
    // The return value tells whether shading is needed: either share above zero is enough, as the
    // specular-only configuration shows.
    RenderConfig flat = litConfig(0.0, 0.0);
    EXPECT_FALSE(uploadTransferFunction(m_context, 0, &flat, &windowLevel, 0, rescale, 0, 1500));
    RenderConfig specularOnly = litConfig(0.0, 0.5);
    EXPECT_TRUE(uploadTransferFunction(m_context, 0, &specularOnly, &windowLevel, 0, rescale, 0, 1500));
}

// A range the tables refuse uploads nothing and reports no shading.
TEST_F(TransferFunctionUploadTest, RefusedRangeUploadsNothing)
{
    WindowLevel windowLevel;
    RenderConfig config = litConfig();
    // Here low is above high. The second call has a valid range but no context, and must likewise
    // return before any density is recorded.
    EXPECT_FALSE(uploadTransferFunction(m_context, 0, &config, &windowLevel, 0, Rescale(), 10, 5));
    EXPECT_TRUE(m_recorder.values.empty());
    EXPECT_FALSE(uploadTransferFunction(nullptr, 0, &config, &windowLevel, 0, Rescale(), 0, 10));
    EXPECT_TRUE(m_recorder.values.empty());
}
