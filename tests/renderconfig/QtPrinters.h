#pragma once

// Readable failure messages for Qt texts in GoogleTest assertions.
#include "TestPrinters.h"
