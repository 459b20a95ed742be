// What the ray caster's benches share with halvex-vtk-render.py: the raw
// volumes, the transfer functions, the camera and the frame files, so that
// the bare library, the render view and VTK render the same pictures.
#pragma once

#include <Halvex.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace rendercases {

const double kPi = 3.14159265358979323846;

enum VolumeKind { Phantom, Head };
const char *const kVolumeNames[] = { "phantom", "head" };

struct Loaded {
    HXVolume *volume = nullptr;
    std::string error;
    double smallestSpacing = 0;
};

template <typename T>
Loaded loadRaw(const char *variable, int nx, int ny, int nz, double sx, double sy, double sz, int densityMin,
               int densityMax, HXEnum type)
{
    Loaded loaded;
    const char *path = std::getenv(variable);
    FILE *file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) {
        loaded.error = std::string(variable) + " names no readable raw volume (run bench/halvex-render-vs-vtk.sh)";
        return loaded;
    }
    HXThreads *threads = hxCreateThreads(8);
    hxStartThreads(threads);
    loaded.volume = hxCreateVolume();
    hxSetVolumeDimensions(loaded.volume, nx, ny, nz, sx, sy, sz);
    hxSetVolumeDensityRange(loaded.volume, densityMin, densityMax);
    if (type == HXTypeSigned16)
        hxSetVolumeDensityOffset(loaded.volume, 1);
    hxSetVolumeThreads(loaded.volume, threads);
    hxAllocateVolume(loaded.volume, 0, 0);
    std::vector<T> slice(size_t(nx) * ny);
    for (int z = 0; z < nz; ++z) {
        if (std::fread(slice.data(), sizeof(T), slice.size(), file) != slice.size()) {
            loaded.error = std::string(path) + " is too short";
            break;
        }
        hxAddVolumeSlice(loaded.volume, slice.data(), type);
    }
    std::fclose(file);
    hxSetVolumeThreads(loaded.volume, nullptr);
    hxDestroyThreads(threads);
    loaded.smallestSpacing = std::min(sx, std::min(sy, sz));
    return loaded;
}

// The 512^3 uint16 phantom of halvex-phantom.py (HALVEX_PHANTOM, 0.7 mm).
inline Loaded loadPhantom()
{
    return loadRaw<uint16_t>("HALVEX_PHANTOM", 512, 512, 512, 0.7, 0.7, 0.7, 0, 4095, HXTypeUnsigned16);
}

// The head CT's matrix.dat (HALVEX_HEAD: 256 x 256 x 108 int16, 0.957 x 0.957 x 1.5 mm).
inline Loaded loadHead()
{
    return loadRaw<int16_t>("HALVEX_HEAD", 256, 256, 108, 0.957, 0.957, 1.5, -1024, 3071, HXTypeSigned16);
}

inline double ramp(double x, const double *xs, const double *ys, int n)
{
    if (x <= xs[0])
        return ys[0];
    for (int i = 1; i < n; ++i) {
        if (x <= xs[i])
            return ys[i - 1] + (ys[i] - ys[i - 1]) * (x - xs[i - 1]) / (xs[i] - xs[i - 1]);
    }
    return ys[n - 1];
}

// The transfer functions of halvex-vtk-render.py: colour ramps interpolated
// in RGB, ambient 0.1, diffuse 0.7, white specular 0.2 of power 10 when
// shaded, the colour itself when not.
inline void loadTransferFunction(HXContext *context, VolumeKind kind, bool shaded)
{
    const float ambient = shaded ? 0.1f : 1.0f;
    auto set = [&](int d, double alpha, float r, float g, float b) {
        hxSetLayerOpacity(context, 0, d, float(alpha));
        hxSetLayerColor(context, 0, HXAmbientColor, d, r * ambient, g * ambient, b * ambient);
        if (shaded) {
            hxSetLayerColor(context, 0, HXDiffuseColor, d, r * 0.7f, g * 0.7f, b * 0.7f);
            hxSetLayerColor(context, 0, HXSpecularColor, d, 0.2f, 0.2f, 0.2f);
        }
    };
    if (kind == Phantom) {
        const double xs[5] = { 0, 1100, 1200, 2000, 4095 };
        const double alpha[5] = { 0, 0, 0.05, 0.6, 0.9 };
        for (int d = 0; d <= 4095; ++d) {
            const double t = std::clamp((d - 1100) / 2995.0, 0.0, 1.0);
            set(d, ramp(d, xs, alpha, 5), float(0.8 + 0.2 * t), float(0.45 + 0.55 * t), float(0.3 + 0.6 * t));
        }
    } else {
        const double xs[4] = { -1024, 150, 400, 3071 };
        const double alpha[4] = { 0, 0, 0.8, 0.9 };
        for (int d = -1024; d <= 3071; ++d)
            set(d, ramp(d, xs, alpha, 4), 1.0f, 0.9f, 0.8f);
    }
    if (shaded)
        hxSetLight(context, HXLightDirectional, 0, 0, 1, 10);
}

// The bounding sphere of the model box (longest side 1) fits a view angle of
// 30 / 1.3 degrees, as VTK's ResetCamera and Zoom(1.3) place a cube; the VTK
// script places its camera from the same numbers for every volume.
struct Camera {
    double radius = 0.5 * std::sqrt(3.0);
    double distance = radius / std::sin(15.0 * kPi / 180.0);
    double nearPlane = distance - radius;
    double farPlane = distance + radius;
    double half = std::tan(30.0 / 1.3 / 2.0 * kPi / 180.0) * nearPlane;
};

inline void setCamera(HXContext *context, double turnDegrees)
{
    const Camera camera;
    hxSetProjection(context, HXPerspectiveProjection, -camera.half, camera.half, -camera.half, camera.half,
                    camera.nearPlane, camera.farPlane);
    double view[16];
    hxMatrixRotation(view, HXYAxis, turnDegrees * kPi / 180.0);
    view[11] = camera.distance;
    hxSetViewMatrix(context, view);
}

// The views of the head from every side: parallel, the head filling the
// frame (half-height 0.55 of the longest side), the crown up, turned about
// the long axis by the azimuth from the front (0) to the side (90) and
// raised by the elevation. halvex-vtk-render.py places VTK's camera from
// the same numbers.
struct SideView {
    double azimuth, elevation;
};
const SideView kSideViews[] = { { 0, 0 }, { 30, 0 }, { 60, 0 }, { 90, 0 }, { 0, 30 } };
const double kSideViewHalfHeight = 0.55;

inline void setSideView(HXContext *context, const SideView &view)
{
    const double az = view.azimuth * kPi / 180.0, el = view.elevation * kPi / 180.0;
    // The face lies toward the volume's last rows.
    const double forward[3] = { std::cos(el) * std::sin(az), -std::cos(el) * std::cos(az), -std::sin(el) };
    const double up[3] = { std::sin(el) * std::sin(az), -std::sin(el) * std::cos(az), std::cos(el) };
    const double right[3] = { up[1] * forward[2] - up[2] * forward[1], up[2] * forward[0] - up[0] * forward[2],
                              up[0] * forward[1] - up[1] * forward[0] };
    const double h = kSideViewHalfHeight;
    hxSetProjection(context, HXParallelProjection, -h, h, -h, h, -2, 2);
    double matrix[16] = {};
    for (int c = 0; c < 3; ++c) {
        matrix[c] = right[c];
        matrix[4 + c] = up[c];
        matrix[8 + c] = forward[c];
    }
    matrix[15] = 1;
    hxSetViewMatrix(context, matrix);
}

inline double restDegrees(VolumeKind kind)
{
    // The head is seen from above its crown, the phantom from its front.
    return kind == Head ? 180.0 : 0.0;
}

// Our eye space has x to the right, y up and z into the screen; VTK's is
// right-handed, so the same camera shows VTK the picture mirrored left to
// right. The frame (premultiplied BGRA rows, top first) is written mirrored
// so that the two files line up; flipRows turns it upside down as well, for
// a volume whose rows run the other way than the raw file's.
inline void writeFrame(const uint32_t *image, int size, const std::string &name, bool flipRows = false)
{
    const char *folder = std::getenv("HALVEX_FRAMES");
    if (!folder || !*folder)
        return;
    FILE *file = std::fopen((std::string(folder) + "/" + name + ".ppm").c_str(), "wb");
    if (!file)
        return;
    std::fprintf(file, "P6\n%d %d\n255\n", size, size);
    for (int row = 0; row < size; ++row) {
        const int y = flipRows ? row : size - 1 - row;
        for (int x = size - 1; x >= 0; --x) {
            const uint32_t p = image[size_t(y) * size + x];
            const unsigned char rgb[3] = { uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p) };
            std::fwrite(rgb, 1, 3, file);
        }
    }
    std::fclose(file);
}

} // namespace rendercases
