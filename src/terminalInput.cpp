/*
 * Puts a terminal on standard input into raw mode and later restores its settings, with
 * makeInputRaw leaving the saved copy and a flag for restoreInputSettings.
 */
#include "terminalInput.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The settings standard input had before the run, while they are changed.
termios kept{};
bool changed = false;

}  // namespace

bool inputIsControllingTerminal()
{
    return isatty(STDIN_FILENO) == 1 && tcgetsid(STDIN_FILENO) != -1;
}

int makeInputRaw()
{
    if (isatty(STDIN_FILENO) != 1) {
        return 0;
    }
    if (tcgetattr(STDIN_FILENO, &kept) != 0) {
        return errno;
    }
    termios raw = kept;
    cfmakeraw(&raw);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        return errno;
    }
    changed = true;
    return 0;
}

int restoreInputSettings()
{
    if (!changed) {
        return 0;
    }
    // Cleared before the attempt, so a second call returns 0 without retrying, even if this one
    // fails.
    changed = false;
    return tcsetattr(STDIN_FILENO, TCSANOW, &kept) == 0 ? 0 : errno;
}

bool terminalIsGone(int err)
{
    return err == EIO || err == ENXIO || err == ENODEV;
}
