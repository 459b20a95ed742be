#pragma once

#include <string>

// The folder that scripts/fetch-test-data.sh and fetch-geometry-data.sh fill
// (<build>/testdata). Compiled into the test main alone: as a definition on
// every test source, the build folder's path made each clone of the tree miss
// the compiler cache of every other on all of them.
std::string testDataFolder();
