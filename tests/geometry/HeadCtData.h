#pragma once

// The head CT of Debian's invesalius-examples (Cranium.inv3), unpacked into
// the build tree by scripts/fetch-geometry-data.sh with numpy's oracle
// values; the tests that need it skip when it is absent.

#include "TestPaths.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct HeadCt {
    static constexpr int sizeX = 256, sizeY = 256, sizeZ = 108;
    std::vector<int16_t> voxels;                         // z, y, x
    std::map<std::string, std::vector<long long>> oracle; // "count", "bounds"
};

inline std::string headCtFolder()
{
    return testDataFolder() + "/invesalius";
}

// Loads matrix.dat and the oracle; false when either is missing or short.
inline bool loadHeadCt(HeadCt &ct)
{
    const std::string folder = headCtFolder();
    if (folder.empty())
        return false;
    std::ifstream matrix(folder + "/cranium/matrix.dat", std::ios::binary);
    std::ifstream oracle(folder + "/cranium-226.txt");
    if (!matrix || !oracle)
        return false;
    ct.voxels.resize((size_t)HeadCt::sizeX * HeadCt::sizeY * HeadCt::sizeZ);
    matrix.read(reinterpret_cast<char *>(ct.voxels.data()), (std::streamsize)(ct.voxels.size() * 2));
    if (matrix.gcount() != (std::streamsize)(ct.voxels.size() * 2))
        return false;
    std::string line;
    while (std::getline(oracle, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        long long value;
        while (fields >> value)
            ct.oracle[key].push_back(value);
    }
    return ct.oracle.count("count") && ct.oracle["bounds"].size() == 6;
}

#define GEOMETRY_SKIP_WITHOUT_HEAD_CT(ct)                                                  \
    if (!loadHeadCt(ct))                                                               \
    GTEST_SKIP() << "head CT absent: run scripts/fetch-geometry-data.sh <build>/testdata"
