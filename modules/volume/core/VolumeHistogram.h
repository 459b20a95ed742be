#pragma once

class Series;

// The whole-series histogram from the series' cached phase-0 volume of the
// current device (or of host memory): counts[d - low] for low <= d <= high.
// False when no such volume is cached; nothing is built here.
bool volumeHistogramProvider(Series *series, int *counts, int low, int high);
