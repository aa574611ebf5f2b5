// Shared by the fuzz targets: a scratch directory made once per process, and
// a failed check that the fuzzer reports as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz_support {

inline const std::string& scratchDir()
{
    // The path lives in a plain array, which outlives the handler that
    // removes the directory when the fuzzer ends normally (a crash leaves it
    // to look at).
    static char path[] = "/tmp/pipeline-fuzz-XXXXXX";
    static const std::string dir = [] {
        if (mkdtemp(path) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        });
        return std::string(path);
    }();
    return dir;
}

inline void writeBytes(const std::string& path, const void* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

inline std::string readBytes(const std::string& path)
{
    std::string content;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return content;
    }
    char buffer[4096];
    for (size_t got = std::fread(buffer, 1, sizeof buffer, f); got > 0; got = std::fread(buffer, 1, sizeof buffer, f)) {
        content.append(buffer, got);
    }
    std::fclose(f);
    return content;
}

[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
}

inline void check(bool condition, const char* what)
{
    if (!condition) {
        fail(what);
    }
}

}  // namespace fuzz_support
