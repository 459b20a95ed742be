// Settings imported from an XML file.
#include "FuzzSupport.h"

#include "SettingsStore.h"

#include <QMap>
#include <QVariant>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = FuzzSupport::writeInput(QStringLiteral("settings.xml"), data, size);
    // A new map for each input, so no value read from one file is still there for the next.
    QMap<QString, QVariant> values;
    SettingsStore::readXml(path, values);
    return 0;
}
