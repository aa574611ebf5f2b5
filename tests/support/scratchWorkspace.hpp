// A scratch workspace laid out as the pipeline expects it: a working
// directory with RawDataFiles beside it, under a new temporary directory.
#pragma once

#include <filesystem>

namespace testing_support {

// <tmp>/pipeline-XXXXXX/{work,RawDataFiles}, removed when it goes out of scope.
struct Workspace {
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    std::filesystem::path root;
    std::filesystem::path work;
    std::filesystem::path raw;

    std::filesystem::path rawFile(int number) const;
};

}  // namespace testing_support
