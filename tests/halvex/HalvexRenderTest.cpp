/*
 * Renders small synthetic volumes on the CPU and checks the frames against independent answers: a
 * slow double-precision ray caster, saved checksums, direct reductions over voxel columns, or a
 * second frame made another way. Most scenes come from an analytic density function, a transfer
 * function over densities 0..4095 and an output buffer that the context writes into, so the buffer
 * must outlive the render. Tests that go through hxRender let the library prepare the tables and
 * choose the trace method. Those that call hxRenderCpu or the tracing functions directly do these
 * steps by hand first, in the order opacities, tables, trace. Several checks also demand a minimum
 * number of drawn pixels, so that two empty images cannot pass as equal.
 */
#include "HalvexRenderTestUtil.h"

#include <hxstepopacity.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

// Gives 0 up to e0, 1 from e1 on and a smooth rise between, for example 0.5 halfway. e0 and e1
// must differ, since their difference is the divisor.
double smoothstep(double e0, double e1, double x)
{
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// Smooth blobs inside a transparent margin of 3 voxels.
int blobs(int n, int x, int y, int z)
{
    // The centre lies between voxels for even n. For n = 36, c is 17.5: the body is full up to
    // radius 11.5 and gone from 14.5 on, which leaves 3 voxels to each face. The result runs from
    // 0 to 900.
    const double c = (n - 1) / 2.0;
    const double r = std::sqrt((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c));
    const double body = 1 - smoothstep(c - 6, c - 3, r);
    const double wave = 0.5 + 0.5 * std::sin(x * 0.45) * std::cos(y * 0.35 + z * 0.25);
    return int(std::round(900.0 * body * (0.3 + 0.7 * wave)));
}

// A transfer function: transparent below 120, ramps in opacity and colour.
void loadTransferFunction(HXContext *context, bool diffuse, bool oneColour)
{
    // The ramp t is 0 up to density 120, 0.5 at 520 (opacity 0.125) and 1 from 920 on (opacity
    // 0.25). The blobs end at 900, so they stay just short of the full value.
    for (int d = 0; d <= 4095; ++d) {
        const float t = float(std::clamp((d - 120) / 800.0, 0.0, 1.0));
        // A single ambient colour for all densities is what makes the library pick
        // HXTraceOneColor; the varying colours lead to HXTraceNoShade when there is no light. The
        // reference test checks both choices.
        hxSetLayerOpacity(context, 0, d, 0.25f * t);
        if (oneColour)
            hxSetLayerColor(context, 0, HXAmbientColor, d, 0.8f, 0.5f, 0.2f);
        else
            hxSetLayerColor(context, 0, HXAmbientColor, d, 0.2f + 0.6f * t, 0.5f, 0.9f - 0.7f * t);
        if (diffuse) {
            hxSetLayerColor(context, 0, HXDiffuseColor, d, 0.5f, 0.4f * t, 0.3f);
            hxSetLayerColor(context, 0, HXSpecularColor, d, 0.3f, 0.3f, 0.3f);
        }
    }
}

// A plain double-precision caster: the plane walk along the major axis with
// bilinear samples, step means summed directly over the opacities, shading
// by central differences, quality sub-steps, front-to-back compositing.
struct ReferenceCaster {
    // The caster borrows the context, volume and layer, and reads opacities, limits and trace
    // method from them while tracing. They must outlive it and stay unchanged between the frame
    // and the comparison.
    HXContext *context;
    const HXVolume *volume;
    const HXLayer *layer;
    // Given in voxel coordinates: a unit direction when directional is set, otherwise the position
    // of a point light.
    double light[3];
    bool directional;
    // The ray's step length over the smallest spacing: every opacity is
    // corrected for it, sub-steps for their share of it.
    mutable double ratio = 1.0;

    int at(int x, int y, int z) const { return hxVoxel(volume, x, y, z); }
    int at(const int *i) const { return at(i[0], i[1], i[2]); }

    // Adds up the eight voxels around p. Bit a of k selects the lower or upper neighbour on axis
    // a, weighted by 1 - f or f: at x = 2.25 voxel 2 counts 0.75 and voxel 3 counts 0.25.
    double trilinear(const double *p) const
    {
        const int i[3] = { int(std::floor(p[0])), int(std::floor(p[1])), int(std::floor(p[2])) };
        double value = 0;
        for (int k = 0; k < 8; ++k) {
            double w = 1;
            int c[3];
            for (int a = 0; a < 3; ++a) {
                const double f = p[a] - i[a];
                c[a] = i[a] + ((k >> a) & 1);
                w *= (k >> a) & 1 ? f : 1 - f;
            }
            // Corners of zero weight are not read at all. A point lying exactly on the last plane
            // would otherwise fetch a voxel beyond the volume.
            if (w != 0)
                value += w * at(c);
        }
        return value;
    }

    // Interpolates the central differences of the eight corners with the weights of trilinear. The
    // differences are not halved, because shadedColour normalises the vector. Each corner reads
    // one voxel further out without a bounds check, which relies on visible samples staying inside
    // the transparent margin.
    void gradient(const double *p, double *g) const
    {
        const int i[3] = { int(std::floor(p[0])), int(std::floor(p[1])), int(std::floor(p[2])) };
        g[0] = g[1] = g[2] = 0;
        for (int k = 0; k < 8; ++k) {
            double w = 1;
            int c[3];
            for (int a = 0; a < 3; ++a) {
                const double f = p[a] - i[a];
                c[a] = i[a] + ((k >> a) & 1);
                w *= (k >> a) & 1 ? f : 1 - f;
            }
            if (w == 0)
                continue;
            for (int a = 0; a < 3; ++a) {
                int up[3] = { c[0], c[1], c[2] };
                int down[3] = { c[0], c[1], c[2] };
                up[a] += 1;
                down[a] -= 1;
                g[a] += w * (at(up) - at(down));
            }
        }
    }

    // Mean opacity and opacity-weighted colours of the densities between two samples.
    double step(int prev, int v, bool corrected, double *ambient, double *diffuse, double *specular) const
    {
        // An equal or zero previous density reduces the range to v alone. Otherwise the range
        // leaves out the lower density and includes the higher one, in both directions: 10 to 20
        // and 20 to 10 both average 11..20, and 100 to 0 averages 1..100.
        if (prev == v || prev == 0)
            prev = v - 1;
        const int low = std::min(prev, v) + 1;
        const int high = std::max(prev, v);
        // A sub-step covers one part in 2^quality of the plane step: at quality 2 the exponent is
        // a quarter of the ratio.
        const double f = corrected ? ratio / (1 << context->qualityLevel) : ratio;
        double sum = 0;
        double colour[3][3] = {};
        for (int u = low; u <= high; ++u) {
            double a = layer->opacity[u];
            if (f != 1.0)
                a = 1 - std::pow(1 - a, f);
            // Corrects the opacity for the step length before averaging. With a = 0.25 and f =
            // 0.25 it becomes about 0.069, and four such steps composed one after another give
            // 0.25 again.
            sum += a;
            // The table holds three colours per density in the order ambient, diffuse, specular.
            // Weighting by the corrected opacity makes the means premultiplied, so compose must
            // not multiply by the opacity again.
            for (int k = 0; k < 3; ++k)
                for (int c = 0; c < 3; ++c)
                    colour[k][c] += layer->colors[size_t(u) * 3 + k].c[c] * a;
        }
        const double count = high - low + 1;
        for (int c = 0; c < 3; ++c) {
            ambient[c] = colour[0][c] / count;
            diffuse[c] = colour[1][c] / count;
            specular[c] = colour[2][c] / count;
        }
        return sum / count;
    }

    // Adds one sample behind what has gathered so far and tells whether the ray is done. A sample
    // under the minimum opacity changes nothing and lets the ray go on.
    bool compose(double *acc, double a, const double *colour) const
    {
        if (a < context->minOpacity)
            return false;
        const double t = 1 - acc[3];
        for (int c = 0; c < 3; ++c)
            acc[c] += std::min(colour[c], 1.0) * t;
        acc[3] += a * t;
        return acc[3] >= context->maxOpacity;
    }

    // Starts from the mean ambient colour and, for the two lit methods, adds diffuse and specular
    // parts using the gradient at p. prev and v must be the pair that gave the sample's opacity,
    // so that colour and opacity average the same densities.
    void shadedColour(const double *p, const double *dir, int v, int prev, bool corrected, double *colour) const
    {
        double ambient[3], diffuse[3], specular[3];
        step(prev, v, corrected, ambient, diffuse, specular);
        for (int c = 0; c < 3; ++c)
            colour[c] = ambient[c];
        if (context->traceMethod != HXTraceDefault && context->traceMethod != HXTraceFractional)
            return;
        double g[3];
        gradient(p, g);
        const double gl = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
        // In a flat region the gradient has no length. The normal then stays zero and the diffuse
        // part vanishes, where a division would have spread NaN into the pixel.
        double n[3] = { 0, 0, 0 };
        if (gl > 0)
            for (int c = 0; c < 3; ++c)
                n[c] = g[c] / gl;
        double l[3];
        if (directional) {
            std::copy(light, light + 3, l);
        } else {
            double ll = 0;
            for (int c = 0; c < 3; ++c) {
                // Runs from the light to the sample and is scaled to length 1; a sample exactly at
                // the light keeps a zero vector.
                l[c] = p[c] - light[c];
                ll += l[c] * l[c];
            }
            ll = ll > 0 ? 1 / std::sqrt(ll) : 0;
            for (double &c : l)
                c *= ll;
        }
        const double nl = n[0] * l[0] + n[1] * l[1] + n[2] * l[2];
        const double nd = n[0] * dir[0] + n[1] * dir[1] + n[2] * dir[2];
        // Flips the sign by the side of the normal that faces the ray, so a surface is lit alike
        // whether density rises or falls along the ray. Light from the other side is cut to 0.
        const double ds = std::max(0.0, nd > 0 ? nl : -nl);
        double rr = 0;
        // Sums the dot product of the ray with l mirrored at n, 2(n.l)n - l. Turning n around
        // leaves it unchanged, because n enters twice.
        for (int c = 0; c < 3; ++c)
            rr += (2 * nl * n[c] - l[c]) * dir[c];
        const double ss = rr > 0 ? std::pow(rr, context->lightParameter) : 0;
        for (int c = 0; c < 3; ++c)
            colour[c] += ds * diffuse[c] + ss * specular[c];
    }

    // The colour of pixel (x, y): opacity and three channels.
    bool trace(int x, int y, double *acc) const
    {
        double entry[3], path[3];
        // Cleared before the pick, so a ray that misses the volume leaves a valid empty pixel;
        // compareWithReference ignores the return value and depends on this.
        acc[0] = acc[1] = acc[2] = acc[3] = 0;
        if (hxPickPoint(context, 0, float(x + 0.5), float(y + 0.5), entry, path) != HXNoError)
            return false;
        // Finds the axis along which the ray crosses the most voxel planes. The strict comparison
        // gives a tie to the lower axis, so a diagonal in x and z walks along x.
        int m = 0;
        for (int a = 1; a < 3; ++a)
            if (std::fabs(path[a]) > std::fabs(path[m]))
                m = a;
        const int sign = path[m] > 0 ? 1 : -1;
        const double exit = entry[m] + path[m];
        double dir[3];
        const double length = std::sqrt(path[0] * path[0] + path[1] * path[1] + path[2] * path[2]);
        for (int c = 0; c < 3; ++c)
            dir[c] = path[c] / length;
        const double spacing[3] = { volume->spacingX, volume->spacingY, volume->spacingZ };
        double physical = 0;
        for (int c = 0; c < 3; ++c)
            physical += (path[c] * spacing[c]) * (path[c] * spacing[c]);
        // Length of the path in physical units per plane crossed, relative to the smallest
        // spacing. With unit spacing, a path of (10, 0, 10) gives sqrt(200) / 10 = 1.414.
        ratio = std::sqrt(physical) / std::fabs(path[m]) / std::min({ spacing[0], spacing[1], spacing[2] });
        // The first plane past the entry's first whole step (the margin is transparent).
        const int first = sign > 0 ? int(std::floor(entry[m] + 1)) + 1 : int(std::ceil(entry[m] - 1)) - 1;
        // The exit plane itself is left out. A ray along z from 0 to 19 samples planes 2 to 18,
        // and the opposite ray samples 17 down to 1.
        const int last = sign > 0 ? int(std::ceil(exit)) - 1 : int(std::floor(exit)) + 1;
        int prev = 0;
        double previous[3];
        bool havePrevious = false;
        // Multiplying by sign lets one condition end the walk in both directions; if first already
        // lies past last, the body does not run at all.
        for (int p = first; (p - last) * sign <= 0; p += sign) {
            const double t = (p - entry[m]) / path[m];
            double q[3];
            for (int c = 0; c < 3; ++c)
                q[c] = entry[c] + t * path[c];
            // Puts the major coordinate exactly on the plane. Rounding in t could leave it a hair
            // below, and floor would then pick the plane before.
            q[m] = p;
            const int v = int(std::floor(trilinear(q)));
            double ambient[3], diffuse[3], specular[3];
            // The coarse step decides whether anything is drawn between two planes. Its opacity is
            // corrected for the whole step, even when sub-steps are then traced in its place.
            const double a = step(prev, v, false, ambient, diffuse, specular);
            const int lower = prev;
            prev = v;
            // On the first plane there is no earlier position to shade at or refine from, so that
            // plane only supplies the previous density and position.
            if (a >= context->minOpacity && havePrevious) {
                if (context->traceMethod == HXTraceFractional) {
                    const int n = 1 << context->qualityLevel;
                    // Settles the equal and zero cases against the coarse density v before the
                    // first sub-sample is known. For a step from 0 to 300 the first sub-step
                    // averages from 299, not from 1.
                    int subPrev = (lower == v || lower == 0) ? v - 1 : lower;
                    for (int k = 1; k <= n; ++k) {
                        double s[3];
                        // Sub-samples lie evenly between the two planes, and the last one, k = n,
                        // falls on q itself.
                        for (int c = 0; c < 3; ++c)
                            s[c] = previous[c] + (q[c] - previous[c]) * k / n;
                        const int sv = int(std::floor(trilinear(s)));
                        double colour[3], amb[3], dif[3], spe[3];
                        const double sa = step(subPrev, sv, true, amb, dif, spe);
                        const int subLower = subPrev;
                        // Moves on before the opacity test below, so a skipped sub-step still
                        // serves as the previous density of the next one. Without this the next
                        // range would cover densities already passed.
                        subPrev = sv;
                        if (sa < context->minOpacity)
                            continue;
                        shadedColour(s, dir, sv, subLower, true, colour);
                        if (compose(acc, sa, colour))
                            return true;
                    }
                } else {
                    double colour[3];
                    // Opacity and colour average the densities from the previous plane to this
                    // one, while the gradient is taken at the previous plane's position.
                    shadedColour(previous, dir, v, lower, false, colour);
                    if (compose(acc, a, colour))
                        return true;
                }
            }
            // Runs for transparent steps as well, since the next step needs this plane as its
            // start whether or not anything was composed.
            std::copy(q, q + 3, previous);
            havePrevious = true;
        }
        return true;
    }
};

// Owns everything one render needs. Members are destroyed in reverse order, so the context goes
// before the volume and the threads it may refer to.
struct Scene {
    ThreadsPtr threads;
    VolumePtr volume;
    ContextPtr context;
    std::vector<uint32_t> image;
    int width, height;
};

// Builds a ready scene without a view or projection of its own. diffuse adds diffuse and specular
// colours to the transfer function; the light itself is left to the caller.
Scene blobScene(int n, int width, int height, bool diffuse, bool oneColour)
{
    Scene scene;
    scene.volume = functionVolume(n, [n](int x, int y, int z) { return blobs(n, x, y, z); });
    scene.context.reset(hxCreateContext());
    scene.width = width;
    scene.height = height;
    scene.image.assign(size_t(width) * height, 0);
    HXContext *context = scene.context.get();
    hxSetLayerVolume(context, 0, scene.volume.get());
    // The context gets the address of the vector's buffer. Returning the scene by value keeps that
    // address valid, because moving a vector hands over its buffer; resizing the image later could
    // break the link.
    hxSetOutputImage(context, scene.image.data(), width, height, 4 * width);
    loadTransferFunction(context, diffuse, oneColour);
    return scene;
}

// Largest per-channel difference (in 1/255) between the frame and the reference.
int compareWithReference(Scene &scene, int *traced)
{
    HXContext *context = scene.context.get();
    // The frame comes first, as the reference then reads the trace method, limits and tables as
    // the context holds them after rendering.
    EXPECT_EQ(hxRender(context), HXNoError);
    ReferenceCaster reference { context, scene.volume.get(), &context->layers[0], { 0, 0, 0 },
                                context->lightType == HXLightDirectional };
    if (context->lightType == HXLightDirectional) {
        double inverse[16];
        std::memcpy(inverse, context->viewMatrix, sizeof inverse);
        hxMatrixInvert(inverse);
        // The zero as fourth component keeps the translation out, so the inverse view matrix turns
        // the direction without moving it. Normalising removes the scale that the matrix may
        // carry.
        const double l[4] = { context->light[0], context->light[1], context->light[2], 0 };
        double out[4];
        hxMatrixTransformVector(out, inverse, l);
        hxNormalize3d(out);
        std::copy(out, out + 3, reference.light);
    } else {
        double mv[16];
        hxGetLayerModelViewMatrix(context, 0, mv);
        hxMatrixInvert(mv);
        // A point light is a position, so the fourth component is 1 and the inverse model-view
        // matrix brings it from eye to voxel coordinates, where the samples are.
        const double l[4] = { context->light[0], context->light[1], context->light[2], 1 };
        double out[4];
        hxMatrixTransformVector(out, mv, l);
        std::copy(out, out + 3, reference.light);
    }
    int worst = 0;
    *traced = 0;
    for (int y = 0; y < scene.height; ++y) {
        for (int x = 0; x < scene.width; ++x) {
            double acc[4];
            reference.trace(x, y, acc);
            const uint32_t pixel = scene.image[size_t(y) * scene.width + x];
            const double expected[4] = { std::min(acc[0], 1.0), std::min(acc[1], 1.0), std::min(acc[2], 1.0),
                                         std::min(acc[3], 1.0) };
            for (int c = 0; c < 4; ++c) {
                const int byte = int((pixel >> (8 * c)) & 0xff);
                // Channel c of the reference sits in bits 8c to 8c + 7 of the pixel, with opacity
                // in the top byte. Values are clamped to 1 above and rounded here: 0.5 gives 127.5
                // + 0.5 = 128.
                worst = std::max(worst, std::abs(byte - int(expected[c] * 255 + 0.5)));
            }
            *traced += acc[3] > 0.01;
        }
    }
    return worst;
}

// Renders one blob volume by every case's method, light and projection, and compares each frame
// pixel by pixel with ReferenceCaster.
TEST(HalvexRenderTest, FramesMatchAPlainReferenceCaster)
{
    struct Case {
        const char *name;
        bool perspective;
        int light; // 0 none, 1 directional, 2 point
        bool oneColour;
        int quality;
        HXEnum method;
    };
    const Case cases[] = {
        { "no shade, parallel", false, 0, false, 0, HXTraceNoShade },
        { "one colour", false, 0, true, 0, HXTraceOneColor },
        { "shaded, directional light", false, 1, false, 0, HXTraceDefault },
        { "shaded, point light, perspective", true, 2, false, 0, HXTraceDefault },
        { "no shade, perspective", true, 0, false, 0, HXTraceNoShade },
        { "one colour, perspective", true, 0, true, 0, HXTraceOneColor },
        { "quality 2, directional light", false, 1, false, 2, HXTraceFractional },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene = blobScene(36, 40, 36, c.light != 0, c.oneColour);
        HXContext *context = scene.context.get();
        double view[16], rotation[16], tilt[16];
        hxMatrixRotation(rotation, HXYAxis, 0.5);
        hxMatrixRotation(tilt, HXXAxis, -0.3);
        hxMatrixMultiply(view, tilt, rotation);
        if (c.perspective) {
            // Element 11 is the z translation of this row-major matrix. It moves the volume, which
            // spans about one unit, to distance 2.5, between the near plane at 1 and the far plane
            // at 5.
            view[11] = 2.5;
            ASSERT_EQ(hxSetProjection(context, HXPerspectiveProjection, -0.3, 0.3, -0.27, 0.27, 1.0, 5.0), HXNoError);
        } else {
            ASSERT_EQ(hxSetProjection(context, HXParallelProjection, -0.6, 0.6, -0.54, 0.54, -2, 2), HXNoError);
        }
        ASSERT_EQ(hxSetViewMatrix(context, view), HXNoError);
        const HXEnum lightType = c.light == 1 ? HXLightDirectional : c.light == 2 ? HXLightDotSource : HXUndefined;
        // The first three arguments of the light mean a direction in case 1 and a position in case
        // 2, hence the different values. Without a light the type is HXUndefined.
        const float lightZ = c.light == 1 ? 1.0f : -0.5f;
        ASSERT_EQ(hxSetLight(context, lightType, c.light == 1 ? 0.3f : 0.5f, c.light == 1 ? -0.4f : 0.5f, lightZ, 12.0),
                  HXNoError);
        ASSERT_EQ(hxSetQualityLevel(context, c.quality), HXNoError);
        int traced = 0;
        const int worst = compareWithReference(scene, &traced);
        // Confirms that the library chose the expected method by itself. The reference follows
        // whatever method it finds in the context, so a wrong choice could otherwise still match.
        EXPECT_EQ(context->traceMethod, c.method);
        // Allows 2 of 255 per channel, because the reference computes in double precision and
        // averages the opacities directly.
        EXPECT_LE(worst, 2);
        EXPECT_GT(traced, 200);
    }
}

// A 64-bit FNV-1a hash: each byte is xored in first and the product taken after. Bytes are cut out
// by shifts from low to high, so the byte order of the machine does not matter, but the order of
// the pixels does.
uint64_t frameChecksum(const std::vector<uint32_t> &image)
{
    uint64_t hash = 14695981039346656037ull;
    for (uint32_t pixel : image) {
        for (int c = 0; c < 4; ++c) {
            hash ^= (pixel >> (8 * c)) & 0xff;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

// Speed work on the CPU caster must leave its pictures unchanged bit for bit:
// each method's frame keeps the checksum it had before. A rendering change
// that is meant to alter pictures updates these values knowingly.
TEST(HalvexRenderTest, FramesKeepTheirSavedChecksums)
{
    struct Case {
        const char *name;
        int light; // 0 none, 1 directional, 2 point
        int quality;
        HXEnum flag; // a projection, or HXUndefined for composition
        uint64_t checksum;
    };
    // Each sum belongs to the exact scene built below: volume size, image size, angles, projection
    // and light. Changing one of them changes the pictures and calls for new values.
    const Case cases[] = {
        { "no shade", 0, 0, HXUndefined, 0xb7148a7174851ad6ull },
        { "shaded, directional light", 1, 0, HXUndefined, 0x1f902e1905a43172ull },
        { "shaded, point light", 2, 0, HXUndefined, 0x328467c02998eabeull },
        { "quality 2, directional light", 1, 2, HXUndefined, 0xab2137a18af4394full },
        { "maximum intensity", 0, 0, HXFlagMIPRender, 0x6165ddc4b66d8ef8ull },
        { "minimum intensity", 0, 0, HXFlagMinIPRender, 0x4da8fef9d6a2aed2ull },
        { "average intensity", 0, 0, HXFlagAIPRender, 0xa38dc5471408f04aull },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene = blobScene(36, 48, 44, c.light != 0, false);
        HXContext *context = scene.context.get();
        if (c.flag != HXUndefined) {
            // No air anywhere, so the minimum is not simply zero.
            scene.volume = functionVolume(36, [](int x, int y, int z) {
                // Runs from 160 to at most 160 + 450 + 96 = 706, so each voxel lies above 120,
                // where the transfer function starts to be visible.
                return 160 + blobs(36, x, y, z) / 2 + (x * 37 + y * 11 + z * 101) % 97;
            });
            ASSERT_EQ(hxSetLayerVolume(context, 0, scene.volume.get()), HXNoError);
            ASSERT_EQ(hxEnable(context, c.flag), HXNoError);
        }
        double view[16], rotation[16], tilt[16];
        hxMatrixRotation(rotation, HXYAxis, 0.5);
        hxMatrixRotation(tilt, HXXAxis, -0.3);
        hxMatrixMultiply(view, tilt, rotation);
        if (c.light == 2) {
            view[11] = 2.5;
            ASSERT_EQ(hxSetProjection(context, HXPerspectiveProjection, -0.3, 0.3, -0.27, 0.27, 1.0, 5.0), HXNoError);
        } else {
            ASSERT_EQ(hxSetProjection(context, HXParallelProjection, -0.6, 0.6, -0.54, 0.54, -2, 2), HXNoError);
        }
        ASSERT_EQ(hxSetViewMatrix(context, view), HXNoError);
        const HXEnum lightType = c.light == 1 ? HXLightDirectional : c.light == 2 ? HXLightDotSource : HXUndefined;
        ASSERT_EQ(hxSetLight(context, lightType, c.light == 1 ? 0.3f : 0.5f, c.light == 1 ? -0.4f : 0.5f,
                             c.light == 1 ? 1.0f : -0.5f, 12.0),
                  HXNoError);
        ASSERT_EQ(hxSetQualityLevel(context, c.quality), HXNoError);
        ASSERT_EQ(hxRender(context), HXNoError);
        // Counts drawn pixels apart from the checksum, so a frame that came out nearly empty is
        // recognised as such and not just as a different sum.
        EXPECT_GT(std::count_if(scene.image.begin(), scene.image.end(), [](uint32_t p) { return p != 0; }), 300);
        // A failure prints the new sum in hexadecimal, the form used in the table above.
        EXPECT_EQ(frameChecksum(scene.image), c.checksum) << std::hex << frameChecksum(scene.image);
    }
}

// The specular term's power taken by squaring must give the float that
// exp(log(rr) * p) gives, for every whole power it is used for and for rr
// from the smallest float to a hair above 1 (rounding can put a reflection
// there), also where the product lies on a rounding boundary; other powers
// keep the exp(log) form.
TEST(HalvexRenderTest, SpecularPowersEqualTheExpLogForm)
{
    const double powers[] = { 1, 2, 3, 7, 10, 12, 16, 33, 64, 0.5, 10.5, 65, 200 };
    // Values a lit step never passes keep the exp(log) answers too.
    EXPECT_TRUE(std::isnan(hxSpecularPower(-0.5f, 10.0)));
    // The logarithm of 0 is minus infinity and exp turns that into 0, while a negative input gives
    // NaN. A power taken by squaring alone would return a positive number for (-0.5)^10.
    EXPECT_EQ(hxSpecularPower(0.0f, 10.0), 0.0f);
    // Exposes the bit pattern, for two uses: equality down to the last bit, and walking through
    // floats by counting, since patterns of positive floats rise with their values.
    const auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        return u;
    };
    const uint32_t tiny = bits(std::numeric_limits<float>::denorm_min());
    const uint32_t small = bits(1e-6f), top = bits(1.0001f);
    // Inputs whose power, taken by squaring and rounded, gives another float
    // than exp(log) does: the product lies on a float's rounding boundary.
    const struct {
        double p;
        // Inputs are held as bit patterns so that exactly these floats are tested, with no decimal
        // conversion in between.
        uint32_t rr;
    } boundaries[] = { { 2, 0x35863800u }, { 2, 0x3a83c800u }, { 3, 0x3d028000u }, { 3, 0x38068000u },
                       { 7, 0x38300000u }, { 7, 0x388b60a6u }, { 10, 0x39200000u }, { 10, 0x38000000u },
                       { 16, 0x3d1fda0eu }, { 33, 0x3f2daa47u } };
    for (const auto &c : boundaries) {
        float rr;
        std::memcpy(&rr, &c.rr, sizeof rr);
        SCOPED_TRACE(testing::Message() << "power " << c.p << ", rr " << rr);
        EXPECT_EQ(bits(hxSpecularPower(rr, c.p)), bits(float(std::exp(std::log(double(rr)) * c.p))));
    }
    for (double p : powers) {
        SCOPED_TRACE(p);
        // Stops a power after five mismatches, so one wrong formula does not flood the log with a
        // line for each tested float.
        int mismatches = 0;
        // Every 211th float from 1e-6 on, every 100 003rd below it.
        for (uint32_t u = tiny; u <= top && mismatches < 5; u += u < small ? 100003u : 211u) {
            float rr;
            std::memcpy(&rr, &u, sizeof rr);
            const float expected = float(std::exp(std::log(double(rr)) * p));
            const float got = hxSpecularPower(rr, p);
            if (bits(got) != bits(expected)) {
                ++mismatches;
                ADD_FAILURE() << "rr " << rr << ": " << got << " instead of " << expected;
            }
        }
    }
}

// MIP and MinIP pass over runs of planes whose octree nodes cannot go past
// the value so far: their frames must equal those sampled plane by plane.
// Lone spikes and pits on a flat field, which a run's bound that missed a
// node the run crosses would hide; the colours spell out each projected value.
TEST(HalvexRenderTest, ProjectionsMatchWithAndWithoutTheOctree)
{
    // Renders one volume twice per view, first with the octree in use and then with it disabled,
    // and demands equal images.
    const int n = 70;
    std::vector<uint16_t> values(size_t(n) * n * n);
    std::mt19937 random(88);
    for (uint16_t &v : values)
        v = uint16_t(500 + random() % 3);
    // Odd k sets a spike of 1000..3999 for MIP and even k a pit of 0..399 for MinIP, on a field of
    // 500..502. A later draw may hit an earlier voxel, so there are at most 400 outliers.
    for (int k = 0; k < 400; ++k) {
        const size_t at = random() % values.size();
        values[at] = uint16_t(k % 2 ? 1000 + random() % 3000 : random() % 400);
    }
    VolumePtr volume = functionVolume(n, [&](int x, int y, int z) { return values[(size_t(z) * n + y) * n + x]; });
    const int width = 64, height = 60;
    std::vector<uint32_t> image(size_t(width) * height);
    ContextPtr context(hxCreateContext());
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    ASSERT_EQ(hxSetOutputImage(context.get(), image.data(), width, height, 4 * width), HXNoError);
    // Full opacity and a colour that encodes the density: the first component holds d mod 256, the
    // second d / 256. Density 1001 gives 233 and 3, so two different projected values cannot
    // produce the same pixel.
    for (int d = 0; d <= 4095; ++d) {
        hxSetLayerOpacity(context.get(), 0, d, 1.0f);
        hxSetLayerColor(context.get(), 0, HXAmbientColor, d, float(d % 256) / 255.0f, float(d / 256) / 255.0f, 0.0f);
    }
    const double angles[][2] = { { 0.0, 0.0 }, { 0.5, -0.3 }, { 1.7, 0.4 }, { 3.0, 1.2 }, { -2.2, -1.4 } };
    for (HXEnum flag : { HXFlagMIPRender, HXFlagMinIPRender }) {
        for (bool perspective : { false, true }) {
            for (const auto &angle : angles) {
                SCOPED_TRACE(testing::Message() << (flag == HXFlagMIPRender ? "MIP" : "MinIP") << " perspective "
                                                << perspective << " angles " << angle[0] << ", " << angle[1]);
                // Both flags are cleared before one is set, so the flag from the previous round
                // does not stay on beside the new one.
                ASSERT_EQ(hxDisable(context.get(), HXFlagMIPRender), HXNoError);
                ASSERT_EQ(hxDisable(context.get(), HXFlagMinIPRender), HXNoError);
                ASSERT_EQ(hxEnable(context.get(), flag), HXNoError);
                double view[16], rotation[16], tilt[16];
                hxMatrixRotation(rotation, HXYAxis, angle[0]);
                hxMatrixRotation(tilt, HXXAxis, angle[1]);
                hxMatrixMultiply(view, tilt, rotation);
                if (perspective) {
                    view[11] = 2.5;
                    ASSERT_EQ(hxSetProjection(context.get(), HXPerspectiveProjection, -0.3, 0.3, -0.27, 0.27, 1.0, 5.0),
                              HXNoError);
                } else {
                    ASSERT_EQ(hxSetProjection(context.get(), HXParallelProjection, -0.6, 0.6, -0.54, 0.54, -2, 2),
                              HXNoError);
                }
                ASSERT_EQ(hxSetViewMatrix(context.get(), view), HXNoError);
                std::fill(image.begin(), image.end(), 0u);
                // Clearing the disabling flag switches the octree on. It is needed in each round,
                // because the second frame of the previous round left the octree off.
                ASSERT_EQ(hxDisable(context.get(), HXFlagDisableOctree), HXNoError);
                ASSERT_EQ(hxRender(context.get()), HXNoError);
                const std::vector<uint32_t> bounded = image;
                // Wiped between the frames; a second render that drew nothing would otherwise
                // leave the first picture in place and match it.
                std::fill(image.begin(), image.end(), 0u);
                ASSERT_EQ(hxEnable(context.get(), HXFlagDisableOctree), HXNoError);
                ASSERT_EQ(hxRender(context.get()), HXNoError);
                EXPECT_GT(std::count_if(image.begin(), image.end(), [](uint32_t p) { return p != 0; }), 1000);
                EXPECT_TRUE(bounded == image);
            }
        }
    }
}

// The step ratio of a frame: rays step one voxel plane of the major axis on
// every device; spacings and steps that give no length
// are refused before they reach a table.
TEST(HalvexRenderTest, StepRatiosOfFramesAndTheirBadInputs)
{
    // The output starts at -1, a value no valid ratio has, so the checks show that a refused call
    // leaves it untouched.
    const double nan = std::nan(""), inf = HUGE_VAL;
    const double unit[3] = { 1.0, 0.0, 0.0 };
    for (double bad : { 0.0, -1.0, nan, inf }) {
        const double spacing[3] = { 1.0, 1.0, bad };
        double ratio = -1.0;
        EXPECT_EQ(hxStepLengthRatio(unit, spacing, &ratio), HXErrorBadValue) << bad;
        EXPECT_EQ(ratio, -1.0);
    }
    const double spacing[3] = { 1.0, 1.0, 2.0 };
    // A zero step, a NaN and an infinity are each reported as a bad matrix, unlike the bad
    // spacings above: in a frame, the step follows from the view.
    for (const std::array<double, 3> &step : { std::array<double, 3> { 0, 0, 0 }, { nan, 0, 1 }, { inf, 0, 0 } }) {
        double ratio = -1.0;
        EXPECT_EQ(hxStepLengthRatio(step.data(), spacing, &ratio), HXErrorBadMatrix);
        EXPECT_EQ(ratio, -1.0);
    }

    // 16 x 16 x 8 voxels of 1 x 1 x 2 mm.
    Densities<uint16_t> d { 16, 16, 8, std::vector<uint16_t>(size_t(16) * 16 * 8, 500) };
    VolumePtr volume = loadVolume(d, HXTypeUnsigned16, 0, 4095, 0, nullptr, 1.0, 1.0, 2.0);
    ASSERT_TRUE(volume);
    ContextPtr context(hxCreateContext());
    std::vector<uint32_t> image(32 * 32);
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    ASSERT_EQ(hxSetOutputImage(context.get(), image.data(), 32, 32, 4 * 32), HXNoError);
    ASSERT_EQ(hxSetProjection(context.get(), HXParallelProjection, -0.6, 0.6, -0.6, 0.6, -2, 2), HXNoError);
    struct Case {
        const char *name;
        double yaw;
        double ratio;
    };
    // Every device steps one voxel plane: along x 1 mm, along z 2 mm; 45
    // degrees about y 1 mm of x and 1 mm of z (the physical diagonal runs
    // along x in voxels).
    const Case cases[] = { { "along z", 0.0, 2.0 },
                           { "along x", 1.5707963267948966, 1.0 },
                           { "diagonal", 0.7853981633974483, std::sqrt(2.0) } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        double view[16];
        hxMatrixRotation(view, HXYAxis, c.yaw);
        ASSERT_EQ(hxSetViewMatrix(context.get(), view), HXNoError);
        double ratio = 0.0;
        // The ratio divides the length of a step by the smallest spacing, here 1 mm. Along z that
        // is 2 / 1 = 2; on the diagonal, 1 mm in x and 1 mm in z give sqrt(2).
        ASSERT_EQ(hxFrameStepRatio(context.get(), 0, 0, &ratio), HXNoError);
        EXPECT_NEAR(ratio, c.ratio, 1e-9);
    }

    // A projection after a composite frame along the diagonal shows each
    // density's own opacity, as on a context that never drew a composite.
    loadTransferFunction(context.get(), false, false);
    ASSERT_EQ(hxRender(context.get()), HXNoError);
    // The composite frame leaves its ratio in the layer. This confirms that there really is a
    // correction which the projection that follows must not inherit.
    EXPECT_NEAR(context->layers[0].stepRatio, std::sqrt(2.0), 1e-9);
    ASSERT_EQ(hxEnable(context.get(), HXFlagMIPRender), HXNoError);
    ASSERT_EQ(hxRender(context.get()), HXNoError);
    ContextPtr fresh(hxCreateContext());
    std::vector<uint32_t> freshImage(32 * 32);
    double view[16];
    // Copies the view from the first context, so both draw the same picture and differ only in the
    // composite frame that came before.
    ASSERT_EQ(hxGetViewMatrix(context.get(), view), HXNoError);
    ASSERT_EQ(hxSetLayerVolume(fresh.get(), 0, volume.get()), HXNoError);
    ASSERT_EQ(hxSetOutputImage(fresh.get(), freshImage.data(), 32, 32, 4 * 32), HXNoError);
    ASSERT_EQ(hxSetProjection(fresh.get(), HXParallelProjection, -0.6, 0.6, -0.6, 0.6, -2, 2), HXNoError);
    ASSERT_EQ(hxSetViewMatrix(fresh.get(), view), HXNoError);
    loadTransferFunction(fresh.get(), false, false);
    ASSERT_EQ(hxEnable(fresh.get(), HXFlagMIPRender), HXNoError);
    ASSERT_EQ(hxRender(fresh.get()), HXNoError);
    EXPECT_EQ(image, freshImage);
    // The centre pixel must be drawn, as two blank images would also be equal.
    EXPECT_NE(image[16 * 32 + 16], 0u);
}

// A volume of one slice has no depth for a step to span: it never reaches a
// frame, its storage is refused with a clear error.
TEST(HalvexRenderTest, AVolumeOfOneSliceIsRefusedBeforeAnyFrame)
{
    VolumePtr volume(hxCreateVolume());
    ASSERT_EQ(hxSetVolumeDimensions(volume.get(), 16, 16, 1, 0.5, 0.5, 3.0), HXNoError);
    EXPECT_EQ(hxAllocateVolume(volume.get(), 0, 0), HXErrorInvalidContextState);
    ContextPtr context(hxCreateContext());
    // Filled with a marker value to prove that the failed render writes no pixel. The setters
    // below go unchecked, because the test cares only about the render failing.
    std::vector<uint32_t> image(32 * 32, 0x12345678u);
    hxSetLayerVolume(context.get(), 0, volume.get());
    hxSetOutputImage(context.get(), image.data(), 32, 32, 4 * 32);
    EXPECT_NE(hxRender(context.get()), HXNoError);
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint32_t p) { return p == 0x12345678u; }));
}

// Densities 0..255 with opacity d / 255 and colour 1: the alpha byte is the
// projected value. 17^3 voxels under a 32 x 32 frame whose pixel centres fall
// exactly on voxel centres, in every direction of every axis.
TEST(HalvexRenderTest, AxisAlignedProjectionsEqualTheirReductions)
{
    const int n = 17;
    std::mt19937 random(4);
    std::vector<int> values(size_t(n) * n * n);
    for (int &v : values)
        v = int(random() % 256);
    // A bright voxel only in the last slice of each axis.
    values[(size_t(16) * n + 5) * n + 7] = 255;
    // Together with its neighbours, this puts 255 at (7, 5, 16), (9, 16, 3) and (16, 2, 8). A walk
    // that stopped short of the last plane would miss one of them in the maximum.
    values[(size_t(3) * n + 16) * n + 9] = 255;
    values[(size_t(8) * n + 2) * n + 16] = 255;
    auto at = [&](int x, int y, int z) { return values[(size_t(z) * n + y) * n + x]; };
    VolumePtr volume = functionVolume(n, at);
    ContextPtr constant(hxCreateContext());
    // A constant volume has the same maximum, minimum and average, so it checks the average
    // without depending on which planes are counted.
    VolumePtr flat = functionVolume(n, [](int, int, int) { return 77; });

    for (HXVolume *target : { volume.get(), flat.get() }) {
        ContextPtr context(hxCreateContext());
        std::vector<uint32_t> image(32 * 32);
        ASSERT_EQ(hxSetLayerVolume(context.get(), 0, target), HXNoError);
        ASSERT_EQ(hxSetOutputImage(context.get(), image.data(), 32, 32, 128), HXNoError);
        for (int d = 0; d <= 4095; ++d) {
            hxSetLayerOpacity(context.get(), 0, d, std::min(d, 255) / 255.0f);
            hxSetLayerColor(context.get(), 0, HXAmbientColor, d, 1, 1, 1);
        }
        // Half a pixel, as the frame is 2 units wide over 32 pixels. The centre of pixel x then
        // lies at -1 + x / 16, so pixels 8 to 24 fall on -0.5 to 0.5, where the 17 voxel centres
        // are.
        const double shift = 1.0 / 32;
        ASSERT_EQ(hxSetProjection(context.get(), HXParallelProjection, -1 - shift, 1 - shift, -1 - shift, 1 - shift,
                                  -2, 2),
                  HXNoError);
        for (int axis = 0; axis < 3; ++axis) {
            for (int direction : { 1, -1 }) {
                double view[16];
                axisView(view, (axis + 1) % 3, 1, (axis + 2) % 3, 1, axis, direction);
                ASSERT_EQ(hxSetViewMatrix(context.get(), view), HXNoError);
                // The voxel column under each pixel, picked without a projection flag
                // (a pick frame has no depth range for projections).
                for (HXEnum flag : { HXFlagMIPRender, HXFlagMinIPRender, HXFlagAIPRender })
                    hxDisable(context.get(), flag);
                // Filled only for pixels 8..24 in both directions, the ones the comparison reads.
                // Asking the library for each entry point avoids deriving again how the view maps
                // pixels to voxels.
                std::vector<std::array<int, 3>> columns(32 * 32);
                for (int y = 8; y <= 24; ++y) {
                    for (int x = 8; x <= 24; ++x) {
                        double entry[3], path[3];
                        ASSERT_EQ(hxPickPoint(context.get(), 0, float(x + 0.5), float(y + 0.5), entry, path),
                                  HXNoError);
                        columns[size_t(y) * 32 + x] = { int(std::lround(entry[0])), int(std::lround(entry[1])),
                                                        int(std::lround(entry[2])) };
                    }
                }
                for (HXEnum flag : { HXFlagMIPRender, HXFlagMinIPRender, HXFlagAIPRender }) {
                    SCOPED_TRACE(testing::Message() << "axis " << axis << " direction " << direction << " flag " << flag);
                    ASSERT_EQ(hxEnable(context.get(), flag), HXNoError);
                    ASSERT_EQ(hxRender(context.get()), HXNoError);
                    int checked = 0;
                    for (int y = 8; y <= 24; ++y) {
                        for (int x = 8; x <= 24; ++x) {
                            std::array<int, 3> column = columns[size_t(y) * 32 + x];
                            int low = 255, high = 0, sum = 0;
                            for (int k = 0; k < n; ++k) {
                                // Replaces the coordinate along the ray, so the entry point fixes
                                // the column and k runs through all 17 voxels of it.
                                column[axis] = k;
                                const int v = target == flat.get() ? 77 : at(column[0], column[1], column[2]);
                                low = std::min(low, v);
                                high = std::max(high, v);
                                // The average weighs the planes the ray crosses before its exit plane.
                                if (k != (direction > 0 ? n - 1 : 0))
                                    sum += v;
                            }
                            // Opacity is d / 255, so the top byte is the projected density itself.
                            // The average expects sum / 16 with the remainder dropped, which makes
                            // the comparison exact.
                            const int alpha = int(image[size_t(y) * 32 + x] >> 24);
                            if (flag == HXFlagMIPRender)
                                ASSERT_EQ(alpha, high) << x << "," << y;
                            else if (flag == HXFlagMinIPRender)
                                ASSERT_EQ(alpha, low) << x << "," << y;
                            else if (target == flat.get())
                                ASSERT_EQ(alpha, 77) << x << "," << y;
                            else
                                ASSERT_EQ(alpha, sum / (n - 1)) << x << "," << y;
                            ++checked;
                        }
                    }
                    EXPECT_EQ(checked, 17 * 17);
                    // Pixels beside the volume stay empty.
                    EXPECT_EQ(image[0], 0u);
                }
            }
        }
    }
}

// Renders the same lit scene without a pool and with 1, 2 and 8 threads; all images must equal the
// first one bit for bit.
TEST(HalvexRenderTest, ImagesDoNotDependOnTheThreadCount)
{
    std::vector<std::vector<uint32_t>> images;
    for (int threads : { 0, 1, 2, 8 }) {
        // A fresh scene per round, so no tables or pixels carry over. The tall 47 x 130 frame has
        // far more rows than threads, which gives the pool something to share out.
        Scene scene = blobScene(32, 47, 130, true, false);
        ThreadsPtr pool;
        if (threads > 0) {
            pool = startedPool(threads);
            hxSetContextThreads(scene.context.get(), pool.get());
        }
        double view[16];
        hxMatrixRotation(view, HXYAxis, 0.8);
        hxSetViewMatrix(scene.context.get(), view);
        hxSetProjection(scene.context.get(), HXParallelProjection, -0.6, 0.6, -1.6, 1.6, -2, 2);
        hxSetLight(scene.context.get(), HXLightDirectional, 0, 0, 1, 8);
        ASSERT_EQ(hxRender(scene.context.get()), HXNoError);
        images.push_back(scene.image);
    }
    for (size_t i = 1; i < images.size(); ++i)
        EXPECT_TRUE(images[i] == images[0]) << i;
    // Guards the comparison above, which four blank images would pass as well.
    size_t drawn = 0;
    for (uint32_t pixel : images[0])
        drawn += pixel != 0;
    EXPECT_GT(drawn, 500u);

    // The expected values agree with limiting the first argument to 64..256 and then to the number
    // of rows: 6 becomes 64, 100 stays, 300 becomes 256, and 30 rows give 30 chunks.
    EXPECT_EQ(hxRowChunkCount(6, 1000), 64);
    EXPECT_EQ(1000 / hxRowChunkCount(6, 1000), 15); // and the last chunk 1000 - 63 * 15 = 55
    EXPECT_EQ(hxRowChunkCount(100, 1000), 100);
    EXPECT_EQ(hxRowChunkCount(64, 1000000), 64);
    EXPECT_EQ(hxRowChunkCount(300, 1000), 256);
    EXPECT_EQ(hxRowChunkCount(8, 30), 30);
    EXPECT_EQ(hxRowChunkCount(8, 1), 1);
}

// The step rules along planes of one constant value each, traced along z.
struct StepFixture {
    VolumePtr volume;
    ContextPtr context;
    // Filled by hand, without the frame setup. It points into the context and the volume above, so
    // it is valid only as long as this fixture holds them.
    HXRay ray;

    explicit StepFixture(std::vector<int> planes)
    {
        // The cube is at least 4 voxels wide. With fewer planes the last value is repeated, so {
        // 10, 20 } becomes 10, 20, 20, 20 along z.
        const int n = int(planes.size());
        volume = functionVolume(std::max(n, 4), [planes](int, int, int z) {
            return z < int(planes.size()) ? planes[z] : planes.back();
        });
        context.reset(hxCreateContext());
        hxSetLayerVolume(context.get(), 0, volume.get());
        // Clears everything first, so fields not named below, such as the quality, start at 0.
        std::memset(&ray, 0, sizeof ray);
        ray.context = context.get();
        ray.layer = &context->layers[0];
        ray.data = volume->cpuBricks;
        ray.table[0] = volume->offsetX;
        ray.table[1] = volume->offsetY;
        ray.table[2] = volume->offsetZ;
        // Makes z the major axis and sign 1 walks it upwards, so plane k of the list is the k-th
        // plane traced from 0.
        ray.axis[2] = 2;
        ray.sign = 1;
        ray.minOpacity = 0.001f;
        ray.maxOpacity = 0.999f;
        ray.exponent = 1.0f;
        ray.method = HXTraceNoShade;
    }
    void opacity(int v, float a) { hxSetLayerOpacity(context.get(), 0, v, a); }
    // Has to run after the last opacity or quality change and before trace, which works from the
    // tables computed here.
    void tables()
    {
        hxComputeIntegralTables(context.get(), 0);
        hxComputeResampledTables(context.get(), 0);
    }
    HXAccumulator trace(int first, int end, int *terminated = nullptr)
    {
        // Each trace starts with an empty accumulator and previous density 0, which counts as
        // none, so the first plane takes the opacity of its own density.
        HXAccumulator acc = {};
        int prev = 0;
        // Traces planes first to end - 1. The position 1 << 15 stands for voxel 1.0 in fixed
        // point, away from the faces; because the planes are constant, the exact x and y do not
        // affect the result.
        const int stop = ray.method == HXTraceFractional
            ? hxTracePlanesFractional(&ray, &acc, first, end, 1 << 15, 1 << 15, &prev)
            : hxTracePlanesNoShade(&ray, &acc, first, end, 1 << 15, 1 << 15, &prev);
        if (terminated)
            *terminated = stop;
        return acc;
    }
};

double composeAll(std::initializer_list<double> steps)
{
    // The textbook front-to-back sum, used as the expected value: { 0.2, 0.2, 0.2 } gives 0.2,
    // then 0.36, then 0.488.
    double acc = 0;
    for (double a : steps)
        acc += a * (1 - acc);
    return acc;
}

// Checks the step rules one at a time, each on a short stack of constant planes whose result can
// be worked out by hand.
TEST(HalvexRenderTest, PreIntegratedStepRules)
{
    {
        SCOPED_TRACE("equal samples take the opacity of their density");
        StepFixture f({ 50, 50, 50 });
        f.opacity(50, 0.2f);
        f.tables();
        EXPECT_NEAR(f.trace(0, 3).opacity, composeAll({ 0.2, 0.2, 0.2 }), 1e-6);
    }
    {
        SCOPED_TRACE("10 to 20 and back take the mean of 11..20");
        for (auto planes : { std::vector<int> { 10, 20 }, std::vector<int> { 20, 10 } }) {
            StepFixture f(planes);
            for (int v = 11; v <= 20; ++v)
                f.opacity(v, 0.01f * (v - 10));
            f.opacity(10, 0.3f);
            f.tables();
            // The first plane has no predecessor and shows its own density: 0.3 for 10, 0.1 for
            // 20. The second step averages 0.01 to 0.10, which is 0.055 in both directions.
            const double first = planes[0] == 10 ? 0.3 : 0.1;
            EXPECT_NEAR(f.trace(0, 2).opacity, composeAll({ first, 0.055 }), 1e-5);
        }
    }
    {
        SCOPED_TRACE("100 down to 0 takes the mean of 1..100, then 0 counts as no previous density");
        StepFixture f({ 100, 0, 60 });
        for (int v = 1; v <= 100; ++v)
            f.opacity(v, v == 60 ? 0.5f : 0.002f);
        f.tables();
        // Density 60 stands out with 0.5 among 99 densities of 0.002, so the mean is 0.00698. The
        // third plane must show the full 0.5 of density 60; averaging up from 0 would give far
        // less.
        const double mean = (99 * 0.002 + 0.5) / 100;
        EXPECT_NEAR(f.trace(0, 3).opacity, composeAll({ 0.002, mean, 0.5 }), 1e-5);
    }
    {
        SCOPED_TRACE("an opacity equal to the minimum is composed");
        StepFixture f({ 7, 7 });
        f.opacity(7, 0.001f);
        f.tables();
        EXPECT_GT(f.trace(0, 2).opacity, 0.0f);
    }
    {
        SCOPED_TRACE("0.999 stops the ray");
        StepFixture f({ 9, 9, 9, 9, 9, 9 });
        // The opacity grows 0.9, 0.99, 0.999 and reaches the limit at the third of six planes. One
        // more step would give 0.9999, which the tolerance below would reject.
        f.opacity(9, 0.9f);
        f.tables();
        int terminated = 0;
        const HXAccumulator acc = f.trace(0, 6, &terminated);
        EXPECT_EQ(terminated, 1);
        EXPECT_NEAR(acc.opacity, 0.999, 1e-5);
    }
    {
        SCOPED_TRACE("quality 3 refines a composed step into 8 sub-steps");
        StepFixture f({ 40, 40, 40, 40 });
        f.opacity(40, 0.3f);
        // The quality has to be set before tables(), which computes the resampled tables for it.
        // The ray does not take it from the context here, so its method and quality are set by
        // hand below.
        hxSetQualityLevel(f.context.get(), 3);
        f.tables();
        f.ray.method = HXTraceFractional;
        f.ray.quality = 3;
        // The first plane has no previous position; refined steps follow it.
        EXPECT_NEAR(f.trace(1, 4).opacity, composeAll({ 0.3, 0.3, 0.3 }), 1e-4);
    }
    {
        SCOPED_TRACE("a transparent coarse step is not refined");
        StepFixture f({ 10, 30, 30 });
        f.opacity(20, 0.01f); // mean over 11..30 is 0.0005
        hxSetQualityLevel(f.context.get(), 3);
        f.tables();
        f.ray.method = HXTraceFractional;
        f.ray.quality = 3;
        EXPECT_EQ(f.trace(1, 2).opacity, 0.0f);
    }
    {
        SCOPED_TRACE("the short end step scales by its fraction");
        StepFixture f({ 30, 30, 30, 30 });
        f.opacity(30, 0.4f);
        f.tables();
        HXAccumulator acc = {};
        int prev = 0;
        // Ends at 2.5 in fixed point, half a plane after the start at 2.0. The opacity scales
        // linearly: 0.4 * 0.5 = 0.2, not the 0.225 of the power form. Returning end means that the
        // segment was traced to its finish.
        const int32_t end = 2 * 32768 + 16384;
        EXPECT_EQ(hxTraceSegment(&f.ray, &acc, &prev, 1 << 15, 1 << 15, 2 * 32768, end, HXSegmentEnd), end);
        EXPECT_NEAR(acc.opacity, 0.2, 1e-6);
    }
}

// Renders over a patterned image through a pixel mask and checks that pixels masked out or beside
// the volume keep their old content.
TEST(HalvexRenderTest, CompositionKeepsPixelsNotTracedOrMissed)
{
    Scene scene = blobScene(24, 40, 30, false, false);
    HXContext *context = scene.context.get();
    ASSERT_EQ(hxSetProjection(context, HXParallelProjection, -1.0, 1.0, -0.75, 0.75, -2, 2), HXNoError);
    // hxRenderCpu is called directly below, so the tables are updated and the trace method is set
    // by hand first.
    ASSERT_EQ(hxUpdateLayerTables(context), HXNoError);
    context->traceMethod = HXTraceNoShade;
    // Its colour bytes 0x40, 0x20 and 0x10 lie below its alpha 0x80, so untouched pixels also
    // satisfy the premultiplied check further down.
    const uint32_t pattern = 0x80402010u;
    std::fill(scene.image.begin(), scene.image.end(), pattern);
    // Only the left half of the pixels may be traced.
    std::vector<uint32_t> mask((40 * 30 + 31) / 32, 0);
    // One bit per pixel in row order, 32 to a word, across row ends: pixel (5, 1) has index 45 and
    // sits in word 1, bit 13. The 1200 pixels need 38 words.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 20; ++x)
            mask[(y * 40 + x) / 32] |= 1u << ((y * 40 + x) % 32);
    context->changesMask = mask.data();
    ASSERT_EQ(hxRenderCpu(context, 0), HXNoError);
    // Detached before the image size changes below, as the mask was laid out for 40 x 30 pixels.
    context->changesMask = nullptr;
    int changed = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            const uint32_t pixel = scene.image[size_t(y) * 40 + x];
            if (x >= 20 || x < 2 || y < 2 || y > 27) {
                ASSERT_EQ(pixel, pattern) << x << "," << y; // masked out or beside the volume
            }
            changed += pixel != pattern;
            // Premultiplied: no colour byte above alpha.
            for (int c = 0; c < 3; ++c)
                ASSERT_LE((pixel >> (8 * c)) & 0xff, pixel >> 24);
        }
    }
    EXPECT_GT(changed, 50);

    // One row and one column.
    for (auto size : { std::pair<int, int> { 1, 30 }, std::pair<int, int> { 40, 1 } }) {
        std::vector<uint32_t> line(size_t(size.first) * size.second, 0);
        ASSERT_EQ(hxSetOutputImage(context, line.data(), size.first, size.second, 4 * size.first), HXNoError);
        EXPECT_EQ(hxRender(context), HXNoError);
    }
}

// A box of one visible value shows every ray that meets it: a frame equals
// every pixel traced on its own, with the box whole in the image, cut by the
// image's edges, seen from afar, with corners close to the eye and with the
// eye inside it, where no pixel may be passed over.
TEST(HalvexRenderTest, FramesTraceEveryPixelWhoseRayMeetsTheBox)
{
    // A uniform box with different sizes and spacings on each axis, so a mix-up of axes in the
    // bounds would change its outline. Density 3000 has opacity 0.5, which makes even a short
    // crossing visible.
    Densities<uint16_t> box { 12, 9, 7, std::vector<uint16_t>(12 * 9 * 7, 3000) };
    VolumePtr volume = loadVolume(box, HXTypeUnsigned16, 0, 4095, 0, nullptr, 1.0, 1.3, 0.8);
    ASSERT_TRUE(volume);
    ContextPtr context(hxCreateContext());
    const int width = 64, height = 48;
    std::vector<uint32_t> image(size_t(width) * height), traced(image.size());
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    ASSERT_EQ(hxSetOutputImage(context.get(), image.data(), width, height, 4 * width), HXNoError);
    for (int v = 0; v <= 4095; ++v) {
        hxSetLayerOpacity(context.get(), 0, v, v >= 1000 ? 0.5f : 0.0f);
        hxSetLayerColor(context.get(), 0, HXAmbientColor, v, 1.0f, 1.0f, 1.0f);
    }
    // With the octree off, the comparison is about which pixels the frame traces at all.
    ASSERT_EQ(hxEnable(context.get(), HXFlagDisableOctree), HXNoError);
    struct Case {
        HXEnum kind;
        // half is half the image width at the projection plane, turn and tilt are the angles about
        // y and x, and distance moves the box away from the eye along z.
        double half, turn, tilt, distance;
        // True where the box fills the image, either by a narrow parallel view or with the eye
        // inside it; then each pixel has to be hit. The other cases must also contain misses.
        bool allHit;
    };
    const Case cases[] = {
        { HXParallelProjection, 1.0, 0.4, 0.3, 0.0, false },
        { HXParallelProjection, 0.2, 1.1, -0.7, 0.0, true },
        { HXPerspectiveProjection, 0.05, 0.5, 0.2, 3.0, false },
        { HXPerspectiveProjection, 0.05, 2.0, 0.9, 0.75, false },
        { HXPerspectiveProjection, 0.05, 0.2, 0.1, 0.1, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.distance);
        SCOPED_TRACE(c.half);
        double turn[16], tilt[16], view[16];
        hxMatrixRotation(turn, HXYAxis, c.turn);
        hxMatrixRotation(tilt, HXXAxis, c.tilt);
        hxMatrixMultiply(view, tilt, turn);
        view[11] = c.distance;
        ASSERT_EQ(hxSetViewMatrix(context.get(), view), HXNoError);
        const bool parallel = c.kind == HXParallelProjection;
        // The factor 0.75 is 48 / 64, which keeps the pixels square.
        ASSERT_EQ(hxSetProjection(context.get(), c.kind, -c.half, c.half, -0.75 * c.half, 0.75 * c.half,
                                  parallel ? -4.0 : 0.04, 10.0),
                  HXNoError);
        ASSERT_EQ(hxUpdateLayerTables(context.get()), HXNoError);
        context->traceMethod = HXTraceNoShade;
        std::fill(image.begin(), image.end(), 0u);
        ASSERT_EQ(hxRenderCpu(context.get(), 0), HXNoError);
        RAY_CAST_DATA_CPU frame;
        // Prepares the same view again and traces each pixel on its own, without any choice of
        // which pixels to visit. A pixel that the full frame wrongly passed over then differs
        // between the two images.
        ASSERT_EQ(hxSetupFrame(context.get(), 0, 1.0, 0.5, &frame), HXNoError);
        std::fill(traced.begin(), traced.end(), 0u);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                hxTracePixel(&frame, x, y, reinterpret_cast<uint8_t *>(&traced[size_t(y) * width + x]));
        const long hit = std::count_if(traced.begin(), traced.end(), [](uint32_t p) { return p != 0; });
        EXPECT_GT(hit, 0);
        if (c.allHit)
            EXPECT_EQ(hit, long(traced.size()));
        else
            EXPECT_LT(hit, long(traced.size()));
        EXPECT_TRUE(image == traced);
    }
}

// Follows one central ray through clip planes, depth limits and projections, then feeds the
// renderer cameras it must refuse without touching the image.
TEST(HalvexRenderTest, PickingAndBadCameras)
{
    Scene scene = blobScene(20, 40, 40, false, false);
    HXContext *context = scene.context.get();
    ASSERT_EQ(hxSetProjection(context, HXParallelProjection, -1, 1, -1, 1, -2, 2), HXNoError);
    double entry[3], path[3];
    // Pixel 20 of 40 lies in the middle of the range -1..1, so the ray goes straight down z
    // through the 20 voxels: from 0, with a path of 19.
    ASSERT_EQ(hxPickPoint(context, 0, 20, 20, entry, path), HXNoError);
    EXPECT_NEAR(entry[2], 0.0, 1e-9);
    EXPECT_NEAR(path[2], 19.0, 1e-9);
    EXPECT_EQ(hxPickPoint(context, 0, 1, 1, entry, path), HXErrorNoResult); // beside the volume
    EXPECT_EQ(hxPickPoint(context, 1, 20, 20, entry, path), HXErrorBadValue);
    // Behind a clip plane: keep z >= 30 of a 20-voxel volume.
    const int plane = hxAddClipPlane(context, 0, 0, 1, 30);
    EXPECT_EQ(hxPickPoint(context, 0, 20, 20, entry, path), HXErrorNoResult);
    // Moves the plane to z = 10, inside the volume. The ray now enters at the plane instead of the
    // volume's face.
    ASSERT_EQ(hxSetClipPlane(context, plane, 0, 0, 1, 10), HXNoError);
    ASSERT_EQ(hxPickPoint(context, 0, 20, 20, entry, path), HXNoError);
    EXPECT_NEAR(entry[2], 10.0, 1e-4);
    // A ray parallel to a plane on its kept side ignores it; on the other side nothing is traced.
    ASSERT_EQ(hxSetClipPlane(context, plane, 1, 0, 0, 0), HXNoError);
    EXPECT_EQ(hxPickPoint(context, 0, 20, 20, entry, path), HXNoError);
    ASSERT_EQ(hxSetClipPlane(context, plane, 1, 0, 0, 50), HXNoError);
    EXPECT_EQ(hxPickPoint(context, 0, 20, 20, entry, path), HXErrorNoResult);
    ASSERT_EQ(hxRemoveClipPlane(context, plane), HXNoError);

    // In an intensity projection the picked ray is the one the frame traces,
    // within the depth range (eye units: the volume spans -0.5..0.5).
    ASSERT_EQ(hxEnable(context, HXFlagMIPRender), HXNoError);
    ASSERT_EQ(hxPickPoint(context, 0, 20, 20, entry, path), HXNoError);
    EXPECT_NEAR(path[2], 19.0, 1e-9);
    // Eye depth 0 is the middle of the volume, so the near half is cut off: 19 / 2 = 9.5 is left
    // both as entry and as path. The far limit of 1 lies behind the volume and cuts nothing.
    ASSERT_EQ(hxSetDepthRange(context, 0.0f, 1.0f), HXNoError);
    ASSERT_EQ(hxPickPoint(context, 0, 20, 20, entry, path), HXNoError);
    EXPECT_NEAR(entry[2], 9.5, 1e-4);
    EXPECT_NEAR(path[2], 9.5, 1e-4);
    // An unlimited range again, so the picks and frames that follow are not cut by the depth
    // limits above.
    ASSERT_EQ(hxSetDepthRange(context, -HUGE_VALF, HUGE_VALF), HXNoError);
    ASSERT_EQ(hxDisable(context, HXFlagMIPRender), HXNoError);

    // A perspective eye inside the box starts at the eye.
    ASSERT_EQ(hxSetProjection(context, HXPerspectiveProjection, -0.1, 0.1, -0.1, 0.1, 0.1, 4), HXNoError);
    // The eye is at the centre of the volume, voxel 9.5, so the entry is the eye itself and not
    // the face behind it.
    ASSERT_EQ(hxPickPoint(context, 0, 20, 20, entry, path), HXNoError);
    EXPECT_NEAR(entry[0], 9.5, 1e-3);
    EXPECT_NEAR(entry[2], 9.5, 1e-3);

    // Nothing is traced for cameras that cannot be used; the output stays.
    std::fill(scene.image.begin(), scene.image.end(), 0x11223344u);
    // A copy of the marker image, compared only at the end; one check then covers all the refused
    // renders in between.
    const std::vector<uint32_t> before = scene.image;
    ASSERT_EQ(hxUpdateLayerTables(context), HXNoError);
    context->traceMethod = HXTraceNoShade;
    // Given as left, right, bottom, top, near, far. In order: a near plane behind the eye, near
    // beyond far, left and right swapped, bottom and top swapped.
    const double frusta[][6] = { { -0.1, 0.1, -0.1, 0.1, -1, 4 }, { -0.1, 0.1, -0.1, 0.1, 4, 2 },
                                 { 0.1, -0.1, -0.1, 0.1, 1, 4 }, { -0.1, 0.1, 0.1, -0.1, 1, 4 } };
    for (const auto &f : frusta) {
        // Built by hand: the setter would refuse some of these.
        double p[16] = { 0 };
        const double w = f[1] - f[0], h = f[3] - f[2], n = f[4], fa = f[5];
        p[0] = 2 * n / w;
        p[5] = 2 * n / h;
        p[2] = -(f[0] + f[1]) / w;
        p[6] = -(f[2] + f[3]) / h;
        p[10] = (n + fa) / (fa - n);
        p[14] = 1;
        p[11] = 2 * fa * n / (n - fa);
        std::memcpy(context->projectionMatrix, p, sizeof p);
        context->projectionKind = HXPerspectiveProjection;
        EXPECT_EQ(hxRenderCpu(context, 0), HXErrorBadMatrix);
    }
    // Neither projection kind matches this value, which has to be reported as a wrong state and
    // not as a bad matrix.
    context->projectionKind = 3;
    EXPECT_EQ(hxRenderCpu(context, 0), HXErrorInvalidContextState);
    EXPECT_EQ(hxRender(context), HXErrorInvalidContextState);
    ASSERT_EQ(hxSetProjection(context, HXParallelProjection, -1, 1, -1, 1, -2, 2), HXNoError);
    // A singular view: a model-view that cannot be inverted, and a directional light.
    double singular[16];
    hxMatrixIdentity(singular);
    // A zero z scale flattens the volume, so the matrix has no inverse. It is copied straight into
    // the context, past the setter, and tried both without shading and with a directional light.
    singular[10] = 0;
    std::memcpy(context->viewMatrix, singular, sizeof singular);
    EXPECT_EQ(hxRenderCpu(context, 0), HXErrorBadMatrix);
    context->traceMethod = HXTraceDefault;
    ASSERT_EQ(hxSetLight(context, HXLightDirectional, 0, 0, 1, 4), HXNoError);
    EXPECT_EQ(hxRenderCpu(context, 0), HXErrorBadMatrix);
    EXPECT_EQ(hxRender(context), HXErrorBadMatrix);
    EXPECT_TRUE(scene.image == before);
}

// A straight curve through the middle of the volume along x, rows along y and
// rays along z, renders the same MIP as the plain parallel view down z.
// The unclipped ray of a prepared frame: the pixel ray of the camera, or,
// with curve records, the column's point moved along its vertical direction.
TEST(HalvexRenderTest, FrameRaysFollowTheCameraOrTheCurveRecords)
{
    Scene scene = blobScene(20, 24, 16, false, false);
    HXContext *context = scene.context.get();
    double view[16];
    hxMatrixRotation(view, HXYAxis, 0.3);
    ASSERT_EQ(hxSetViewMatrix(context, view), HXNoError);
    for (HXEnum kind : { HXParallelProjection, HXPerspectiveProjection }) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(hxSetProjection(context, kind, -0.6, 0.6, -0.4, 0.4, 1.0, 5.0), HXNoError);
        RAY_CAST_DATA_CPU frame;
        ASSERT_EQ(hxSetupFrame(context, 0, 1.0, 0.0, &frame), HXNoError);
        double origin[3], direction[3], pixelOrigin[3], pixelDirection[3];
        ASSERT_EQ(hxGetFrameRay(&frame, 7.5, 3.25, origin, direction), 1);
        // The frame's own ray must agree with the one from the public query, in both projections
        // and at a fractional pixel position.
        ASSERT_EQ(hxGetPixelRay(context, 0, 7.5f, 3.25f, pixelOrigin, pixelDirection), HXNoError);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(origin[c], pixelOrigin[c], 1e-9);
            EXPECT_NEAR(direction[c], pixelDirection[c], 1e-9);
        }

        // Column 1: point (2, 3, 4), vertical (0, 2, 0), ray (0, 0, 1);
        // column 0 has no vertical direction, column 2 a NaN one.
        float records[3 * 9] = { 0, 0, 0, 0, 0, 0, 0, 0, 1,  2, 3, 4, 0, 2, 0, 0, 0, 1,
                                 0, 0, 0, 0, std::nanf(""), 0, 0, 0, 1 };
        frame.curveRecords = records;
        frame.curveVerticalScale = 0.5f;
        // The whole part of the pixel x selects the record: 0.5 reads column 0, 1.5 column 1 and
        // 2.5 column 2. The two unusable columns must give no ray instead of one with NaN in it.
        EXPECT_EQ(hxGetFrameRay(&frame, 0.5, 3.0, origin, direction), 0);
        EXPECT_EQ(hxGetFrameRay(&frame, 2.5, 3.0, origin, direction), 0);
        ASSERT_EQ(hxGetFrameRay(&frame, 1.5, 3.0, origin, direction), 1);
        // Converts pixel row 3 to the image plane. The point moves by vertical * scale * ys, here
        // 2 * 0.5 * ys = ys along y, starting from the record's y of 3.
        const double ys = 3.0 * frame.pixelSizeY + frame.offsetY;
        const double q[3] = { 2.0, 3.0 + 2.0 * 0.5 * ys, 4.0 };
        // In the parallel case the ray starts at q and takes the direction from the record. In the
        // perspective case origin plus direction lands on q, so the record's direction plays no
        // part.
        if (kind == HXParallelProjection) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(origin[c], q[c], 1e-6);
                EXPECT_NEAR(direction[c], c == 2 ? 1.0 : 0.0, 1e-12);
            }
        } else {
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(origin[c] + direction[c], q[c], 1e-6); // from the eye through q
        }
    }
}

// Draws a volume once in a plain parallel view and once along a curve that describes the same
// view, and compares the projected values.
TEST(HalvexRenderTest, CurvedFramesAlongAStraightCurveMatchThePlainView)
{
    const int n = 33;
    VolumePtr volume = functionVolume(n, [](int x, int y, int z) { return (x * 7 + y * 13 + z * z) % 256; });
    ContextPtr context(hxCreateContext());
    std::vector<uint32_t> plain(48 * 40), curved(48 * 40);
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    for (int d = 0; d <= 4095; ++d) {
        hxSetLayerOpacity(context.get(), 0, d, std::min(d, 255) / 255.0f);
        hxSetLayerColor(context.get(), 0, HXAmbientColor, d, 1, 1, 1);
    }
    ASSERT_EQ(hxSetProjection(context.get(), HXParallelProjection, -0.5, 0.5, -0.5, 0.5, -2, 2), HXNoError);
    ASSERT_EQ(hxEnable(context.get(), HXFlagMIPRender), HXNoError);
    ASSERT_EQ(hxSetOutputImage(context.get(), plain.data(), 48, 40, 4 * 48), HXNoError);
    ASSERT_EQ(hxRender(context.get()), HXNoError);

    HXCurvePoint line[2] = {};
    // Two points suffice for a straight line, from x = 0 to x = 32 at y = z = 16, the middle of
    // the volume. Rows spread along y and rays run along z, as in the plain view.
    for (int i = 0; i < 2; ++i) {
        line[i].position[0] = float(i * (n - 1));
        line[i].position[1] = line[i].position[2] = (n - 1) / 2.0f;
        line[i].rowDirection[1] = 1;
        line[i].depthDirection[2] = 1;
    }
    ASSERT_EQ(hxSetCurveData(context.get(), 0, line, 2), HXNoError);
    ASSERT_EQ(hxEnable(context.get(), HXFlagCurvedRender), HXNoError);
    ASSERT_EQ(hxSetOutputImage(context.get(), curved.data(), 48, 40, 4 * 48), HXNoError);
    ASSERT_EQ(hxRender(context.get()), HXNoError);
    int worst = 0;
    int drawn = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        // Only the alpha byte is compared; with opacity d / 255 and white colour it carries the
        // projected density.
        worst = std::max(worst, std::abs(int(plain[i] >> 24) - int(curved[i] >> 24)));
        drawn += (curved[i] >> 24) != 0;
    }
    EXPECT_LE(worst, 2);
    // Of 1920 pixels more than 1832 must be drawn, which leaves room for about one empty row and
    // one empty column at the edges.
    EXPECT_GT(drawn, 48 * 40 - 48 - 40);
}

// Half-size frames are cast at 51 x 50 and resampled over the 101 x 100 output.
TEST(HalvexRenderTest, ScaledFramesResampleOverTheOutput)
{
    Scene scene = blobScene(32, 101, 100, false, false);
    HXContext *context = scene.context.get();
    ASSERT_EQ(hxSetProjection(context, HXParallelProjection, -0.6, 0.6, -0.6, 0.6, -2, 2), HXNoError);
    ASSERT_EQ(hxRender(context), HXNoError);
    const std::vector<uint32_t> full = scene.image;
    ASSERT_EQ(hxSetImageScale(context, 0.5), HXNoError);
    // 101 * 0.5 = 50.5 is rounded up to 51 and 100 * 0.5 is 50, so an odd output size loses no
    // column.
    ASSERT_EQ(context->imageResampleData->sourceWidth, 51);
    ASSERT_EQ(context->imageResampleData->sourceHeight, 50);
    ASSERT_EQ(hxRender(context), HXNoError);
    double difference = 0;
    int drawn = 0;
    for (size_t i = 0; i < full.size(); ++i) {
        // Sums the alpha difference over the whole image. The mean is limited and not the single
        // pixel, since a half-size frame may differ clearly at sharp edges.
        difference += std::abs(int(full[i] >> 24) - int(scene.image[i] >> 24));
        drawn += (scene.image[i] >> 24) != 0;
        for (int c = 0; c < 3; ++c)
            ASSERT_LE((scene.image[i] >> (8 * c)) & 0xff, scene.image[i] >> 24);
    }
    EXPECT_GT(drawn, 1000);
    EXPECT_LT(difference / full.size(), 4.0);
}

// Queries single sections and rays directly, on a volume that is empty for x below 8 and constant
// from there on.
TEST(HalvexRenderTest, RayQueries)
{
    VolumePtr volume = functionVolume(16, [](int x, int, int) { return x < 8 ? 0 : 500; });
    ContextPtr context(hxCreateContext());
    ASSERT_EQ(hxSetLayerVolume(context.get(), 0, volume.get()), HXNoError);
    for (int d = 0; d <= 4095; ++d) {
        hxSetLayerOpacity(context.get(), 0, d, d >= 400 ? 0.1f : 0.0f);
        hxSetLayerColor(context.get(), 0, HXAmbientColor, d, 1, 0.5f, 0);
    }
    // The queries below run without a frame, so the tables they depend on are computed here, after
    // the opacities are set.
    hxComputeIntegralTables(context.get(), 0);
    // Sections: empty space, zero length, a first step into the visible half.
    const float empty[2][3] = { { 0.5f, 4, 4 }, { 4, 4, 4 } };
    EXPECT_EQ(hxIntersectSectionCpu(context.get(), 0, empty[0], empty[1]), -1.0f);
    EXPECT_EQ(hxIntersectSectionCpu(context.get(), 0, empty[0], empty[0]), 0.0f);
    // Starts at 8.7, already inside the visible half, so the hit is reported at fraction 0. The
    // empty section gives -1, which keeps a miss apart from a hit at the start.
    const float bone[2][3] = { { 8.7f, 4, 4 }, { 14, 4, 4 } };
    EXPECT_EQ(hxIntersectSectionCpu(context.get(), 0, bone[0], bone[1]), 0.0f);
    // The 12-voxel section meets the density rise between x = 7 and 8, at fractions 0.375 to
    // 0.458; the limits 0.3 and 0.6 leave room for the length of a step.
    const float across[2][3] = { { 2.5f, 4, 4 }, { 14.5f, 4, 4 } };
    const float t = hxIntersectSectionCpu(context.get(), 0, across[0], across[1]);
    EXPECT_GT(t, 0.3f);
    EXPECT_LT(t, 0.6f);

    // Rays through the constant half: 1 - (1 - a)^n; a ray that misses gives 0.
    const float origins[2][3] = { { 8, 5, 5 }, { -10, -10, -10 } };
    const float directions[2][3] = { { 1, 0, 0 }, { -1, 0, 0 } };
    // Preset to 1, so the 0 expected for the second ray shows that a miss is written and not just
    // left alone.
    uint32_t colours[2] = { 1, 1 };
    ASSERT_EQ(hxTraceRaysCpu(context.get(), 0, 7, origins[0], directions[0], colours, 2, 1), HXNoError);
    // Seven steps of opacity 0.1 leave 0.9^7 = 0.478 of the light, so the opacity is 0.522 and the
    // alpha byte about 133.
    const double expected = 1 - std::pow(0.9, 7);
    EXPECT_NEAR(double(colours[0] >> 24), expected * 255, 1.0);
    EXPECT_NEAR(double(colours[0] & 0xff), 0.0, 1.0); // byte 0: blue
    EXPECT_EQ(colours[1], 0u);
}

} // namespace
