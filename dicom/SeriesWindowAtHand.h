#pragma once

class Series;
class WindowLevel;

// The series' default window when it needs neither a header read nor a frame
// decoded: a form that opens shows it at once, and leaves it to its loader
// otherwise. False, and the window untouched, when it would need either.
bool seriesWindowAtHand(const Series *series, WindowLevel *window);
