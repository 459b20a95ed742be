// The presets file of render configurations.
#include "FuzzSupport.h"

#include "RenderConfigStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzSupport::writeInput(QStringLiteral("hx_config.xml"), data, size);
    RenderConfigStore store;
    store.load(path);
    return 0;
}
