#pragma once

#include "FileIdentity.h"

// What tells the file on disk from the one the editor read under its name:
// the identity every read of the viewer's is checked by.
using FileStamp = FileIdentity;
