#pragma once

#include <QList>
#include <QVector>

class PixelDataCache;

// Divides the pixel-data cache between host memory and the GPU render
// devices: pool i for device i gets half its memory less 50 MiB (at least
// 50 MiB), and the host pool gives up at least 1 GiB of its budget (keeping
// 300 MiB) and an eighth of the devices' memory of its capacity (keeping
// 500 MiB). deviceMemory[i] is device i's whole memory in bytes; entry 0, the
// CPU, is not read. The cache counts in 32 bits: a device pool's budget and
// capacity saturate there. Returns the pools of volumes: 0 and every device
// pool.
QList<int> planVolumePools(PixelDataCache *cache, const QVector<quint64> &deviceMemory);

// A device's whole memory in bytes as the render device list reports it;
// none for the CPU.
quint64 deviceMemoryBytes(int device);
