#pragma once

// Every number a render configuration stores keeps three fractional digits.
constexpr int kPrecision = 3;
