// The ECG colour schema file read at start-up, then written back.
#include "FuzzSupport.h"

#include "EcgColorSchema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzSupport::writeInput(QStringLiteral("ecg_color_schema.xml"), data, size);
    if (loadColorSchemas(path)) {
        for (const QString &name : colorSchemaNames())
            colorSchemaByName(name);
        saveColorSchemas(FuzzSupport::writeInput(QStringLiteral("saved.xml"), nullptr, 0));
    }
    return 0;
}
