/*
 * Turns a render configuration into per-density opacity and colour settings for one layer. The
 * colour table and the optional lighting table are built for the same density range, multiplied
 * together entry by entry and passed on through a replaceable set of function pointers. The result
 * tells the caller whether any lighting was found.
 */
#include "TransferFunctionUpload.h"

#include "RenderConfig.h"
#include "Rescale.h"
#include "WindowLevel.h"

#include <cstdlib>

namespace {

const TransferFunctionCalls kLibraryCalls = {hxSetLayerGradientThreshold, hxSetLayerOpacity, hxSetLayerColor};
// Shared by all uploads and not guarded by a lock; it points to the caller's struct, which must
// outlive its use here.
const TransferFunctionCalls *s_calls = &kLibraryCalls;

} // namespace

void setTransferFunctionCalls(const TransferFunctionCalls *calls)
{
    s_calls = calls ? calls : &kLibraryCalls;
}

bool uploadTransferFunction(HXContext *context, int layer, RenderConfig *config, WindowLevel *windowLevel,
                            int renderMethod, Rescale rescale, int densityMin, int densityMax)
{
    if (!context || !config || !windowLevel)
        return false;
    float *colours = config->createRgbaFloatTable(densityMin, densityMax, rescale, *windowLevel);
    if (!colours)
        return false;
    const TransferFunctionCalls &calls = *s_calls;
    calls.setGradientThreshold(context, layer, float(windowLevel->parameter()));

    // Projections show densities, not surfaces: nothing to light.
    const bool projection = renderMethod >= 1 && renderMethod <= 3;
    // A null table leaves the loop's defaults in force: ambient 1, diffuse and specular 0, so the
    // plain colour is shown.
    float *lighting = projection ? nullptr
                                 : config->createLightingTable(densityMin, densityMax, rescale, *windowLevel);
    double diffuseSum = 0.0;
    double specularSum = 0.0;
    for (int v = densityMin; v <= densityMax; ++v) {
        // Tables start at densityMin: with -1000, density -998 has index 2, its colour at float 8
        // and its lighting at float 6.
        const size_t i = size_t(v - densityMin);
        const float *rgba = colours + 4 * i;
        float ambient = 1.0f, diffuse = 0.0f, specular = 0.0f;
        if (lighting) {
            ambient = lighting[3 * i];
            diffuse = lighting[3 * i + 1];
            specular = lighting[3 * i + 2];
        }
        calls.setOpacity(context, layer, v, rgba[3]);
        calls.setColor(context, layer, HXAmbientColor, v, rgba[0] * ambient, rgba[1] * ambient, rgba[2] * ambient);
        calls.setColor(context, layer, HXDiffuseColor, v, rgba[0] * diffuse, rgba[1] * diffuse, rgba[2] * diffuse);
        // The specular share is not multiplied by the table colour, so highlights stay neutral
        // grey.
        calls.setColor(context, layer, HXSpecularColor, v, specular, specular, specular);
        diffuseSum += diffuse;
        specularSum += specular;
    }
    const bool shaded = lighting && (specularSum > 0.0 || diffuseSum > 0.0);
    std::free(colours);
    std::free(lighting);
    return shaded;
}
