/*
 * Makes a uniquely named folder under /tmp that lives as long as its object, and copies files in
 * and out byte for byte.
 */
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

// A scratch folder removed with everything in it, and whole-file reads.
struct TempDir {
    std::string path;
    TempDir()
    {
        char pattern[] = "/tmp/geometry-test-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string file(const std::string &name, const std::string &contents) const
    {
        const std::string at = path + "/" + name;
        // The temporary stream closes at the end of this statement, so the file is complete when
        // its path is returned.
        std::ofstream(at, std::ios::binary) << contents;
        return at;
    }
};

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
