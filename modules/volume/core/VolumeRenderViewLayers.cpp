// The render view's layers: transfer functions and light, render methods,
// cuts with their undo records, and the visible part of a volume.
#include "VolumeRenderView.h"

#include "DialogRunner.h"
#include "Halvex.h"
#include "RenderConfig.h"
#include "TransferFunctionUpload.h"
#include "VolumeModel.h"
#include "voxelmap.h"

#include <QMessageBox>

// Passes the settings of each layer to the ray-tracing library's context and edits or reads the
// voxels behind them. Calls here that set context state or read visible voxels hold m_renderMutex,
// which is not recursive, so a method that locks it must not be entered with it held. Two render
// methods are stored, the form's and the one a configuration forces, and both setters end in
// applyRenderMethod, which sends the effective one. Cuts go through overridable wrappers to the
// volume models, with failure reported through an error code, and the box fit builds on the
// visible-voxel read.
void VolumeRenderView::setLayerMatrix(int layer, const double m[16])
{
    if (!m_context)
        return;
    std::lock_guard<std::mutex> lock(m_renderMutex);
    hxSetLayerMatrix(m_context, layer, m);
}

void VolumeRenderView::applyRenderConfigs(RenderConfig *config, WindowLevel *windowLevel, int layer)
{
    VolumeModel *model = volumeModel(layer);
    if (!m_context || !model || !model->volume() || !config || !windowLevel)
        return;
    // Must come before the lock below: a changed method reaches applyRenderMethod, which takes
    // m_renderMutex itself and would deadlock. The upload then also sees the new renderMethod().
    updateConfigRenderMethod(config);
    {
        std::lock_guard<std::mutex> lock(m_renderMutex);
        HXVolume *volume = model->volume();
        const bool shaded = uploadTransferFunction(m_context, layer, config, windowLevel, renderMethod(),
                                                   model->rescale(), hxGetVolumeDensityMin(volume),
                                                   hxGetVolumeDensityMax(volume));
        double shininess = config->shininess().toDouble();
        // Written as a negated comparison so that NaN, like zero and negative values, falls back
        // to 1.
        if (!(shininess > 0.0))
            shininess = 1.0;
        m_shading[size_t(layer)] = {shaded, shininess};

        // One light for all layers: a point light at the eye, as sharp as
        // the topmost shaded layer asks.
        int lit = -1;
        // Searches from the highest layer down and stops at the first shaded one. With layers 0
        // and 1 shaded and 2 not, lit ends as 1 and layer 1's shininess is used; with none shaded
        // it stays -1 and the light goes off.
        for (int i = int(m_shading.size()) - 1; i >= 0 && lit < 0; --i)
            if (m_shading[size_t(i)].shaded)
                lit = i;
        if (lit >= 0)
            applyLight(HXLightDotSource, m_shading[size_t(lit)].shininess);
        else
            applyLight(0, 0.0);
    }
    refresh();
}

// applyRenderConfigs calls this with m_renderMutex held, so an override must not lock it again.
void VolumeRenderView::applyLight(int type, double shininess)
{
    hxSetLight(m_context, HXEnum(type), 0.0f, 0.0f, 0.0f, shininess);
}

void VolumeRenderView::setRenderMethod(int method)
{
    if (method == m_renderMethod)
        return;
    // Stored before the call because applyRenderMethod reads it back through renderMethod(). While
    // a configuration forces a method, the new value is only remembered.
    m_renderMethod = method;
    applyRenderMethod();
}

int VolumeRenderView::renderMethod() const
{
    // A forced method wins: with 1 forced and 3 chosen by the form the result is 1, and once the
    // forced value returns to 0 it is 3 again.
    return m_configRenderMethod != 0 ? m_configRenderMethod : m_renderMethod;
}

void VolumeRenderView::updateConfigRenderMethod(RenderConfig *config)
{
    // A MIP configuration decides for a lone volume; fused volumes keep the
    // form's method, which fits them all.
    int method = 0;
    if (volumeCount() < 2 && config && config->mode() == RenderConfig::MipMode)
        method = 1;
    setConfigRenderMethod(method);
}

void VolumeRenderView::setConfigRenderMethod(int method)
{
    if (method == m_configRenderMethod)
        return;
    m_configRenderMethod = method;
    applyRenderMethod();
}

void VolumeRenderView::applyRenderMethod()
{
    if (!m_context)
        return;
    std::lock_guard<std::mutex> lock(m_renderMutex);
    switch (renderMethod()) {
    case 0:
        hxDisable(m_context, HXFlagMIPRender);
        hxDisable(m_context, HXFlagMinIPRender);
        hxDisable(m_context, HXFlagAIPRender);
        break;
    case 1:
        hxEnable(m_context, HXFlagMIPRender);
        break;
    case 2:
        hxEnable(m_context, HXFlagMinIPRender);
        break;
    case 3:
        hxEnable(m_context, HXFlagAIPRender);
        break;
    default:
        break;
    }
}

bool VolumeRenderView::cutModelByMask(VolumeModel *model, const quint32 *mask, int *error)
{
    return model->cutByMask(m_context, mask, error, false);
}

bool VolumeRenderView::cutModelByContour(VolumeModel *model, const QVector<QPointF> &polygon, bool force,
                                         bool inverse, int *error)
{
    return model->cutByContour(m_context, polygon, error, force, inverse);
}

void VolumeRenderView::showUndoMemoryError()
{
    QMessageBox box(QMessageBox::Critical, tr("Error"), tr("Not enough memory to store undo data!"),
                    QMessageBox::Close, this);
    box.setWindowModality(Qt::WindowModal);
    DialogRunner::exec(&box);
}

bool VolumeRenderView::cutVolumeByMask(const void *mask, int layer)
{
    VolumeModel *model = volumeModel(layer);
    if (!m_context || !model || !mask)
        return false;
    int error = HXNoError;
    // The return value plays no part in the result: only running out of memory for the undo data
    // makes this method return false.
    cutModelByMask(model, static_cast<const quint32 *>(mask), &error);
    if (error == HXErrorOutOfMemory) {
        showUndoMemoryError();
        return false;
    }
    return true;
}

bool VolumeRenderView::cutVolumesByContour(const QVector<QPointF> &polygon, bool inverse)
{
    if (!m_context)
        return false;
    std::vector<bool> cut(m_volumes.size(), false);
    bool anyCut = false;
    for (int layer = 0; layer < volumeCount(); ++layer) {
        VolumeModel *model = m_volumes[size_t(layer)];
        if (!model)
            continue;
        int error = HXNoError;
        // The first pass does not force a step, so a layer that loses nothing returns false
        // without the memory error and is left for the second pass.
        if (cutModelByContour(model, polygon, false, inverse, &error)) {
            cut[size_t(layer)] = true;
            anyCut = true;
        } else if (error == HXErrorOutOfMemory) {
            // Rolls back only the layers this call has cut. If layers 0 and 2 were cut and layer 3
            // fails, those two are undone and layer 1, which got no step, is skipped; undoing it
            // would revert an older cut.
            for (int earlier = 0; earlier < layer; ++earlier)
                if (cut[size_t(earlier)])
                    m_volumes[size_t(earlier)]->undoCut();
            // The layers already cut lost their redo records to this cut,
            // and the undone cut would come back on them alone: no layer
            // keeps a redo, so that one redo can never set them apart.
            for (VolumeModel *other : m_volumes)
                if (other)
                    other->discardRedoCuts();
            showUndoMemoryError();
            return false;
        }
    }
    // Nothing was removed anywhere, so no layer gets an empty undo step.
    if (!anyCut)
        return false;
    // A step on every layer, empty where nothing was removed, so that one
    // undo undoes the cut everywhere.
    for (int layer = 0; layer < volumeCount(); ++layer) {
        VolumeModel *model = m_volumes[size_t(layer)];
        if (!model || cut[size_t(layer)])
            continue;
        int error = HXNoError;
        cutModelByContour(model, polygon, true, inverse, &error);
    }
    return true;
}

bool VolumeRenderView::readVisibleVoxels(quint32 *bits, int rowStride, float threshold, int layer)
{
    VolumeModel *model = volumeModel(layer);
    if (!m_context || !model || !model->volume() || !bits)
        return false;
    HXVolume *volume = model->volume();
    // Both corners are inclusive: an axis of 512 voxels runs from 0 to 511.
    const int box[6] = {0, 0, 0, hxGetVolumeSize(volume, HXXAxis) - 1, hxGetVolumeSize(volume, HXYAxis) - 1,
                        hxGetVolumeSize(volume, HXZAxis) - 1};
    std::lock_guard<std::mutex> lock(m_renderMutex);
    return hxReadVisibleVoxels(m_context, nullptr, layer, threshold, bits, box, rowStride) == HXNoError;
}

bool VolumeRenderView::fitToModel(double box[6])
{
    VolumeModel *model = volumeModel(0);
    if (!model || !model->volume())
        return false;
    HXVolume *volume = model->volume();
    const int sx = hxGetVolumeSize(volume, HXXAxis);
    const int sy = hxGetVolumeSize(volume, HXYAxis);
    const int sz = hxGetVolumeSize(volume, HXZAxis);
    if (sx < 1 || sy < 1 || sz < 1)
        return false;
    // Rounds the row up to whole 32-bit words, the unit of the bit map: 100 voxels give 128, while
    // 512 stay 512. The same width serves as the row stride of the read below.
    const int rowWidth = (sx + 31) / 32 * 32;
    VoxelMap *map = createVoxelMap(0, rowWidth - 1, 0, sy - 1, 0, sz - 1, VoxelMapBitsOnly);
    if (!map)
        return false;
    int32_t bounds[6];
    // Nothing visible leaves the box as it was: an empty map has no bounds.
    const bool found = readVisibleVoxels(map->bits, rowWidth, 0.01f, 0) && getVoxelMapBounds(map, bounds);
    // Freed before the result is tested, so both outcomes release the map; the bounds are already
    // copied out.
    freeVoxelMap(map);
    if (!found)
        return false;
    for (int i = 0; i < 3; ++i) {
        // Leaves a margin of 1.5 voxels around the outermost visible ones: bounds 10 and 20 become
        // 8.5 and 21.5. Nothing is clamped, so a visible voxel at index 0 puts the side at -1.5,
        // outside the volume.
        box[i] = bounds[i] - 1.5;
        box[i + 3] = bounds[i + 3] + 1.5;
    }
    return true;
}
