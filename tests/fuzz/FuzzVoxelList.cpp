// A voxel list file, through the binary and the text reader.
#include "GeometryFuzzInput.h"

#include "geometryfiles.h"
#include "log.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    geometryVerbose = 0;
    const std::string path = GeometryFuzzInput::write(data, size);
    if (path.empty())
        return 0;
    int64_t count = 0;
    std::free(loadVoxelList(path.c_str(), &count));
    std::free(loadVoxelListText(path.c_str(), &count));
    return 0;
}
