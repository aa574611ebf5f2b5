/*
 * Makes a uniquely named directory tree for one test and deletes it, with whatever the test left
 * in it, on destruction.
 */
#include "scratchWorkspace.hpp"

#include <cstdio>
#include <cstdlib>

namespace testing_support {

namespace fs = std::filesystem;

Workspace::Workspace()
{
    std::string pattern = (fs::temp_directory_path() / "pipeline-XXXXXX").string();
    // mkdtemp replaces the X's in the string's own buffer, so pattern holds the real path only
    // after this call.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    root = pattern;
    work = root / "work";
    raw = root / "RawDataFiles";
    fs::create_directory(work);
    fs::create_directory(raw);
}

Workspace::~Workspace()
{
    std::error_code ignored;
    // Read-only directories made by a test must be writable to be removed.
    for (const auto& entry : fs::recursive_directory_iterator(root, ignored)) {
        if (entry.is_directory(ignored)) {
            // The iterator hands out a directory before it descends into it, so the permissions
            // are back in time for its contents to be read.
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root, ignored);
}

fs::path Workspace::rawFile(int number) const
{
    return raw / ("RawData" + std::to_string(number) + ".csv");
}

}  // namespace testing_support
