// The sessions directory and the sessions in it: one recorder at a time
// through a lock, the folder of a new session named by its local start time
// and subject, and `current`, the link to the session being recorded.
#pragma once

#include <ctime>
#include <string>

// The lock file of a sessions directory, in it.
inline constexpr char sessionsLockName[] = ".sensor-record.lock";

// The link to the session being recorded, in the sessions directory.
inline constexpr char currentLinkName[] = "current";

// Makes `sessionsDir` when it is missing (its parent must exist) and takes
// its lock for as long as the process lives, without waiting. 0 when taken;
// EWOULDBLOCK when another recorder holds it; otherwise the error of the
// mkdir, the open or the flock.
int lockSessionsDirectory(const std::string& sessionsDir);

// The folder name of a session started at local time `at`:
// "YYYY-MM-DD_HHMMSS", then "_" and the subject when there is one, each byte
// of it other than a letter, a digit, '-', '.' or '_' written as '-' so that
// the name is one plain component of a path.
std::string sessionFolderName(const std::tm& at, const std::string& subject);

// The session `current` points at in `sessionsDir`, as the link holds it;
// "" when there is no link.
std::string currentSession(const std::string& sessionsDir);

// Points `current` in `sessionsDir` at the folder `name` of it, replacing
// any link there in one step. Returns 0 or the error of symlink or rename.
int pointCurrentAt(const std::string& sessionsDir, const std::string& name);

// Removes `current` from `sessionsDir` when it points at `name`. Returns 0
// or the error of unlink.
int removeCurrent(const std::string& sessionsDir, const std::string& name);
