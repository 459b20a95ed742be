/* The headers that the device programs include, compiled the way an OpenCL C
 * compiler sees them: no host-only declaration may leak out. */
#define __OPENCL_VERSION__ 120
#include "Halvex.h"
#include "bitops.h"
#include "hxflags.h"
#include "hxoctree.h"
#include "hxresample.h"

int hxDeviceHeadersCheck(void);

int hxDeviceHeadersCheck(void)
{
    hx_uint32 mask[2] = { 0u, 0u };
    HX_SET_BIT(mask, 33);
    const SampleData sample = { 0, 1, 2 };
    const OctreeNode node = { 65535, 0 };
    return (int)(HX_FLAG_BIT(HXFlagMIPRender) + HX_TEST_BIT(mask, 33)) + sample.last + node.maxValue;
}
