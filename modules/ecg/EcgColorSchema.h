#pragma once

#include <QString>

// Reads the ECG colour schemas of the file into the process-wide schema list;
// false when the file cannot be opened or read.
bool loadColorSchemas(const QString &fileName);
