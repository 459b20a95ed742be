// The volume render view the 3-D tools work on in their tests: a box volume
// on the CPU device, a view whose projection and
// picking are an exact plane for pixel-precise hit tests, a view that keeps
// what its OpenGL layer drew, and a stub of the volume viewer form.
#pragma once

#include "../modules/volume/FakeRenderDevices.h"
#include "../modules/volume/VolumeTestSupport.h"

#include "DicomObject.h"
#include "BaseControllerTool.h"
#include "Form.h"
#include "GeometryHelpers.h"
#include "Halvex.h"
#include "Matrix4d.h"
#include "OpenGLProbe.h"
#include "PixelDataCache.h"
#include "RenderConfig.h"
#include "RenderConfigStore.h"
#include "RenderDeviceManager.h"
#include "VolumeModel.h"
#include "VolumeRenderView.h"
#include "VolumeViewerFormInterface.h"
#include "WindowLevel.h"
#include "surface.h"

#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <GL/gl.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace VolumeToolFixture {

using namespace VolumeTestSupport;

// A 64 x 64 x 32 volume of 0.5 mm voxels, opaque in the box [16, 48) x [16, 48) x [8, 24).
constexpr int Nx = 64, Ny = 64, Nz = 32;
constexpr qint16 kInside = 1000;

inline std::unique_ptr<TableSeries> boxSeries()
{
    QVector<Frame> frames = axialFrames(QVector<double>(Nz - 1, 0.5));
    for (Frame &f : frames)
        f.size = QSize(Nx, Ny);
    Pixels pixels;
    pixels.modality = QStringLiteral("CT");
    return std::make_unique<TableSeries>(QVector<QVector<Frame>>{frames}, pixels);
}

inline std::unique_ptr<VolumeModel> boxModel(Series *series)
{
    auto model = std::make_unique<VolumeModel>(series, 0, 1);
    HXVolume *volume = model->volume();
    if (!volume || hxAllocateVolume(volume, 0, 0) != HXNoError)
        return nullptr;
    std::vector<qint16> slice(size_t(Nx) * Ny);
    for (int z = 0; z < Nz; ++z) {
        for (int y = 0; y < Ny; ++y)
            for (int x = 0; x < Nx; ++x)
                slice[size_t(y) * Nx + x] =
                    x >= 16 && x < 48 && y >= 16 && y < 48 && z >= 8 && z < 24 ? kInside : 0;
        if (hxAddVolumeSlice(volume, slice.data(), HXTypeSigned16) != HXNoError)
            return nullptr;
    }
    return model;
}

// Opaque grey at and above the threshold, nothing below.
inline void setThreshold(HXContext *context, HXVolume *volume, int threshold)
{
    for (int d = hxGetVolumeDensityMin(volume); d <= hxGetVolumeDensityMax(volume); ++d) {
        hxSetLayerOpacity(context, 0, d, d >= threshold ? 1.0f : 0.0f);
        hxSetLayerColor(context, 0, HXAmbientColor, d, 0.3f, 0.3f, 0.3f);
        hxSetLayerColor(context, 0, HXDiffuseColor, d, 0.6f, 0.6f, 0.6f);
        hxSetLayerColor(context, 0, HXSpecularColor, d, 0.0f, 0.0f, 0.0f);
    }
}

// The shipped "CT Bone" preset as the layer's transfer function.
inline bool applyCtBone(HXContext *context, VolumeModel *model)
{
    RenderConfigStore store;
    if (!store.load(QStringLiteral(ORBILUX_SHIPPED_PRESETS)))
        return false;
    for (const RenderConfig &config : store.configs()) {
        if (config.name() != QLatin1String("CT Bone"))
            continue;
        HXVolume *volume = model->volume();
        const int low = hxGetVolumeDensityMin(volume), high = hxGetVolumeDensityMax(volume);
        float *table = config.createRgbaFloatTable(low, high, model->rescale(), WindowLevel());
        if (!table)
            return false;
        for (int d = low; d <= high; ++d) {
            const float *rgba = table + 4 * (d - low);
            hxSetLayerOpacity(context, 0, d, rgba[3]);
            hxSetLayerColor(context, 0, HXAmbientColor, d, 0.3f * rgba[0], 0.3f * rgba[1], 0.3f * rgba[2]);
            hxSetLayerColor(context, 0, HXDiffuseColor, d, 0.7f * rgba[0], 0.7f * rgba[1], 0.7f * rgba[2]);
            hxSetLayerColor(context, 0, HXSpecularColor, d, 0.2f, 0.2f, 0.2f);
        }
        std::free(table);
        return true;
    }
    return false;
}

// Voxel (x, y, z) shows at pixel (10 x + 20, 10 y + 30); picking inverts
// that on the plane z = 0 within x, y in [0, 40], and misses elsewhere.
class PlaneView : public VolumeRenderView
{
public:
    PlaneView() : VolumeRenderView(nullptr, HXParallelProjection) {}

    QPointF projectPoint(const QVector3D &point) override
    {
        return QPointF(10.0 * point.x() + 20.0, 10.0 * point.y() + 30.0);
    }
    QVector3D pickSurfacePoint(const QPointF &position) override
    {
        const QVector3D point(float((position.x() - 20.0) / 10.0), float((position.y() - 30.0) / 10.0), 0.0f);
        if (point.x() < 0.0f || point.x() > 40.0f || point.y() < 0.0f || point.y() > 40.0f)
            return invalidVector3D();
        return point;
    }
};

// Keeps what the OpenGL layer held at its read-back (rows as the widget's)
// and how many frames read it back.
class OverlayView : public VolumeRenderView
{
public:
    using VolumeRenderView::VolumeRenderView;
    QImage overlay;
    int readBacks = 0;

protected:
    void readBackGLLayer(RenderParams *block) override
    {
        VolumeRenderView::readBackGLLayer(block);
        QImage image(block->glLayerImage.size(), QImage::Format_RGBA8888);
        glReadPixels(0, 0, image.width(), image.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
        overlay = image;
        ++readBacks;
    }
};

// A form that is no volume viewer form.
class PlainForm : public Form
{
public:
    PlainForm() : Form(-1) {}
    void setFormObjects(const SharedFormObjectsList &) override {}
    QString formType() const override { return QStringLiteral("TEST_FORM"); }
};

// The volume viewer form as the tools see it: two surface slots and a
// record of the navigation calls.
class StubVolumeForm : public PlainForm, public VolumeViewerFormInterface
{
public:
    struct Slot
    {
        QSharedPointer<IndexedSurface> mesh;
        QVector<quint32> colours;
        Matrix4d matrix;
        QVector3D centre;
    };
    Slot surfaces[2];
    QVector<QVector3D> navigationCalls;

    QSharedPointer<IndexedSurface> surfaceMesh(int slot) const override { return surfaces[slot == 1].mesh; }
    QVector<quint32> surfaceColors(int slot) const override { return surfaces[slot == 1].colours; }
    void surfaceMatrix(int slot, double out[16]) const override
    {
        std::copy(surfaces[slot == 1].matrix.data(), surfaces[slot == 1].matrix.data() + 16, out);
    }
    void setSurfaceMatrix(int slot, const double matrix[16]) override
    {
        std::copy(matrix, matrix + 16, surfaces[slot == 1].matrix.data());
    }
    QVector3D surfaceCenter(int slot) const override { return surfaces[slot == 1].centre; }
    void centerNavigationOnPoint(const QVector3D &point) override { navigationCalls.append(point); }
};

// An axis-parallel box of floats with outward normals per face (24 vertices, 12 triangles).
inline QSharedPointer<IndexedSurface> boxSurface(const QVector3D &low, const QVector3D &high)
{
    auto *vertices = static_cast<float *>(std::malloc(24 * 3 * sizeof(float)));
    auto *normals = static_cast<float *>(std::malloc(24 * 3 * sizeof(float)));
    auto *triangles = static_cast<int32_t *>(std::malloc(12 * 3 * sizeof(int32_t)));
    int v = 0, t = 0;
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            const int u = (axis + 1) % 3, w = (axis + 2) % 3;
            const int first = v;
            for (int corner = 0; corner < 4; ++corner) {
                QVector3D p;
                p[axis] = side ? high[axis] : low[axis];
                p[u] = (corner == 1 || corner == 2) ? high[u] : low[u];
                p[w] = corner >= 2 ? high[w] : low[w];
                for (int k = 0; k < 3; ++k) {
                    vertices[3 * v + k] = p[k];
                    normals[3 * v + k] = k == axis ? (side ? 1.0f : -1.0f) : 0.0f;
                }
                ++v;
            }
            const int order[6] = {0, 1, 2, 0, 2, 3};
            for (int k : order)
                triangles[t++] = first + k;
        }
    }
    IndexedSurface *surface = createIndexedSurface(0, 0, vertices, 24, triangles, 12, nullptr);
    if (!surface)
        return {};
    surface->normals = normals;
    return QSharedPointer<IndexedSurface>(surface, freeIndexedSurface);
}

inline QMouseEvent mouseEvent(QEvent::Type type, QWidget *view, const QPointF &position, Qt::MouseButton button,
                              Qt::MouseButtons buttons)
{
    return QMouseEvent(type, position, view->mapToGlobal(position.toPoint()), button, buttons, Qt::NoModifier);
}

// Hands a mouse event of the view to the tool's handler for its type.
inline bool sendMouse(BaseControllerTool &tool, VolumeRenderView *view, QEvent::Type type, const QPointF &position,
                      Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event = mouseEvent(type, view, position, button, buttons);
    if (type == QEvent::MouseButtonPress)
        return tool.mousePressEvent(view, &event);
    if (type == QEvent::MouseButtonRelease)
        return tool.mouseReleaseEvent(view, &event);
    return tool.mouseMoveEvent(view, &event);
}

inline bool pressMouse(BaseControllerTool &tool, VolumeRenderView *view, const QPointF &position,
                       Qt::MouseButton button = Qt::LeftButton)
{
    return sendMouse(tool, view, QEvent::MouseButtonPress, position, button, button);
}

inline bool moveMouse(BaseControllerTool &tool, VolumeRenderView *view, const QPointF &position,
                      Qt::MouseButtons buttons = Qt::NoButton)
{
    return sendMouse(tool, view, QEvent::MouseMove, position, Qt::NoButton, buttons);
}

inline bool releaseMouse(BaseControllerTool &tool, VolumeRenderView *view, const QPointF &position)
{
    return sendMouse(tool, view, QEvent::MouseButtonRelease, position, Qt::LeftButton, Qt::NoButton);
}

// Sets up the cache and the CPU device for the tests of one fixture.
class DeviceSetup
{
public:
    DeviceSetup()
    {
        PixelDataCache::create();
        DicomObject::registerCacheTypes();
        m_devices.devices = {{HXDeviceCPU, QStringLiteral("CPU"), QStringLiteral("software.CPU"), 3.0}};
        RenderDeviceManager::setDeviceList(&m_devices);
    }
    ~DeviceSetup()
    {
        RenderDeviceManager::setDeviceList(nullptr);
        PixelDataCache::destroy();
    }

private:
    FakeRenderDevices m_devices;
};

} // namespace VolumeToolFixture
