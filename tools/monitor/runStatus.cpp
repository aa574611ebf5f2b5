/*
 * Turns the follower's record into one status: the hold and its silence give the state, and the
 * row facts keep their defaults until a row has been timed.
 */
#include "runStatus.hpp"

#include <algorithm>

RunStatus runStatus(const RunFollow& follow, int64_t nowMs)
{
    RunStatus status;
    // A run joined late starts with the rows of skipped files counted, so the count alone doesn't
    // prove that a row was read.
    const bool rowSeen = follow.rows > 0 && follow.pace.firstRowWallMs != -1;
    if (follow.held) {
        // A new hold gets its full stallMs even when the last row is older.
        const int64_t since = rowSeen ? std::max(follow.heldSinceMs, follow.lastRowMs) : follow.heldSinceMs;
        status.stalledMs = nowMs - since >= stallMs ? nowMs - since : 0;
        status.state = status.stalledMs > 0 ? RunState::stalled : RunState::recording;
        status.recording = true;
    } else if (follow.marked) {
        status.state = RunState::stopped;
    }
    status.bytesWritten = follow.bytesBefore + follow.cursor.offset;
    status.diskFreeBytes = follow.diskFreeBytes;
    if (!rowSeen) {
        return status;
    }
    const int64_t silence = nowMs - follow.lastRowMs;
    status.lastRowAgeMs = silence;
    status.rowsPerSecond = rowsPerSecond(follow.pace, follow.rows, silence);
    status.startedMs = follow.pace.firstRowWallMs;
    status.elapsedMs = follow.pace.lastRowWallMs - follow.pace.firstRowWallMs + (status.recording ? silence : 0);
    if (status.state == RunState::recording && status.rowsPerSecond > 0 && status.diskFreeBytes >= 0) {
        const double bytesPerRow = static_cast<double>(status.bytesWritten) / static_cast<double>(follow.rows);
        // With 1,000,000 bytes over 10,000 rows, 500 rows a second take 50,000 bytes, so
        // 50,000,000 free bytes last 1000 s.
        status.secondsLeft = static_cast<double>(status.diskFreeBytes) / (status.rowsPerSecond * bytesPerRow);
    }
    return status;
}
