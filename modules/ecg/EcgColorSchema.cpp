#include "EcgColorSchema.h"

// The schema file reader comes with the ECG viewer. Until then no schema is
// read, which start-up ignores like a missing file.
bool loadColorSchemas(const QString &)
{
    return false;
}
