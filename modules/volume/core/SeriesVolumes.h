#pragma once

class Series;

// Lets go of the volumes cached for the series under its current keys, in
// every device's pool: their files changed. A volume a form still holds
// stays with that form and goes once it is released.
void releaseSeriesVolumes(Series *series);
