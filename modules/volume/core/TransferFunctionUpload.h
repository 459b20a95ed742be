#pragma once

#include "Halvex.h"

class RenderConfig;
class Rescale;
class WindowLevel;

// The library calls an upload makes, so a test can record the values it
// hands over. Each member is the library function of the same role.
struct TransferFunctionCalls
{
    HXError (*setGradientThreshold)(HXContext *context, int layer, float threshold);
    HXError (*setOpacity)(HXContext *context, int layer, int density, float opacity);
    HXError (*setColor)(HXContext *context, int layer, HXEnum kind, int density, float red, float green,
                        float blue);
};

// Null restores the library's own functions. Not for use while an upload runs.
void setTransferFunctionCalls(const TransferFunctionCalls *calls);

// Hands a layer the configuration's colour, opacity and lighting for every
// stored density of densityMin..densityMax, four library calls per density.
// The methods 1..3 (MIP, MinIP, AIP) take no lighting. True when the layer
// needs shading: some density has a diffuse or specular share.
bool uploadTransferFunction(HXContext *context, int layer, RenderConfig *config, WindowLevel *windowLevel,
                            int renderMethod, Rescale rescale, int densityMin, int densityMax);
