#pragma once

#include <QString>

// The user's budget for decoded frames: the setting "General/Frame_cache_size"
// in MiB, 0 for the budget found from the machine's memory. It sets pool 0 of
// the pixel-data cache, whose capacity stays the machine's memory figure.
namespace FrameCacheBudget {

QString settingKey();
// The setting as stored; a value that is no number, or negative, is 0.
int storedMegabytes();
// The pool budget for a setting of `megabytes` with the pool's capacity:
// never above the capacity.
quint32 budgetFor(int megabytes, quint32 capacity);
// Sets pool 0 from the stored setting; false without a cache.
bool apply();

} // namespace FrameCacheBudget
