#pragma once

#include <QList>
#include <QVector>

class PixelDataCache;

// Divides the pixel-data cache between host memory and the GPU render
// devices: pool i for device i gets half its memory less 50 MiB (at least
// 50 MiB), and the host pool gives up at least 1 GiB of its budget (keeping
// 300 MiB) and an eighth of the devices' memory of its capacity (keeping
// 500 MiB). deviceMemory[i] is device i's memory in bytes; entry 0, the CPU,
// is not read. Returns the pools of volumes: 0 and every device pool.
QList<int> planVolumePools(PixelDataCache *cache, const QVector<quint32> &deviceMemory);

// A device's memory as the library reports it, in bytes; a negative answer
// (the CPU, or a CPU-type device) counts as none.
quint32 deviceMemoryBytes(int device);
