#include "sessionFolder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fileIo.hpp"

int lockSessionsDirectory(const std::string& sessionsDir)
{
    if (const int err = makeDirectory(sessionsDir.c_str()); err != 0 && err != EEXIST) {
        return err;
    }
    const std::string path = sessionsDir + "/" + sessionsLockName;
    // Kept open, and so locked, until the process ends; the children do not
    // inherit it, so a monitor left behind holds no lock.
    int fd = -1;
    if (const int err = openFile(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, fd); err != 0) {
        return err;
    }
    const int err = lockExclusivelyWithoutWaiting(fd);
    if (err != 0) {
        closeFile(fd);
    }
    return err;
}

std::string sessionFolderName(const std::tm& at, const std::string& subject)
{
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d%02d%02d", at.tm_year + 1900, at.tm_mon + 1, at.tm_mday,
                  at.tm_hour, at.tm_min, at.tm_sec);
    std::string name = stamp;
    if (!subject.empty()) {
        name += '_';
        for (const char c : subject) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                               c == '.' || c == '_';
            name += plain ? c : '-';
        }
    }
    return name;
}

std::string currentSession(const std::string& sessionsDir)
{
    const std::string link = sessionsDir + "/" + currentLinkName;
    char target[4096];
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<size_t>(length) == sizeof target) {
        return "";
    }
    return std::string(target, static_cast<size_t>(length));
}

int pointCurrentAt(const std::string& sessionsDir, const std::string& name)
{
    // The link is relative, so that the sessions directory may be moved or
    // reached by another path. Made under a name of its own, then renamed
    // over `current`: a follower never finds it missing or half made.
    const std::string fresh = sessionsDir + "/." + currentLinkName + ".new";
    removeFile(fresh.c_str());
    if (symlink(name.c_str(), fresh.c_str()) != 0) {
        return errno;
    }
    const int err = renameFile(fresh.c_str(), (sessionsDir + "/" + currentLinkName).c_str());
    if (err != 0) {
        removeFile(fresh.c_str());
    }
    return err;
}

int removeCurrent(const std::string& sessionsDir, const std::string& name)
{
    if (currentSession(sessionsDir) != name) {
        return 0;
    }
    return removeFile((sessionsDir + "/" + currentLinkName).c_str());
}
