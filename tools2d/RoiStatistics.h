#pragma once

#include "LayerValuesRecord.h"

// The six numbers a region keeps per layer: minimum, maximum, mean and
// population standard deviation of the values inside (in the layer's value
// unit), then area (square pixels) and perimeter (pixels).
class RoiStatistics : public LayerValuesRecord
{
public:
    enum Entry { Minimum = 0, Maximum = 1, Mean = 2, Deviation = 3, Area = 4, Perimeter = 5 };

    double values[6] = { 0.0, 0.0, 0.0, 0.0, 0.0, 0.0 };
};
