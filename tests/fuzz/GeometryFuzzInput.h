#pragma once

// The geometry library's readers take paths: each input is written to one
// file of this process's own, named once per process.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace GeometryFuzzInput {

// Removed when the process ends.
struct InputFile {
    std::string name = "/tmp/orbilux-fuzz-geometry-" + std::to_string((long long)getpid());
    ~InputFile() { unlink(name.c_str()); }
};

inline const std::string &path()
{
    static const InputFile file;
    return file.name;
}

// The path of a file holding the input, or an empty string.
inline std::string write(const uint8_t *data, size_t size)
{
    FILE *file = std::fopen(path().c_str(), "wb");
    if (!file)
        return std::string();
    const bool ok = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok ? path() : std::string();
}

} // namespace GeometryFuzzInput
