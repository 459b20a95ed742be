/*
 * Starts a light's six decimals at zero, all with kPrecision.
 */
#include "RenderLight.h"
#include "RenderConfigPrecision.h"

RenderLight::RenderLight()
    : x(0, kPrecision)
    , y(0, kPrecision)
    , z(0, kPrecision)
    , r(0, kPrecision)
    , g(0, kPrecision)
    , b(0, kPrecision)
{
}
