// The page's event streams, fed by one look at the workspace a tick: each
// tick's event is built once, whatever the number of pages, and kept a few
// seconds for streams that fall behind. A stream starts with a full event
// (the window and the history), then gets each tick's changes in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "monitorJson.hpp"
#include "workspaceFollow.hpp"

// Ticks kept for streams that fall behind: 6.4 s at ten a second. A stream
// further behind gets a full event again.
inline constexpr size_t keptTicks = 64;

struct EventFeed {
    // The ticker's own, looked at without the lock so that no request waits
    // on the workspace's file I/O.
    WorkspaceState following;
    FeedMark told;  // what the last tick's event carried up to

    std::mutex lock;  // guards everything below
    std::condition_variable ticked;
    WorkspaceState workspace;        // `following` as of the last tick
    long long tick = 0;              // the last tick made
    std::deque<std::string> recent;  // the events of the last ticks, the last one last
    bool stopping = false;
    int streams = 0;  // streams open
};

// Looks at the workspace once and makes the tick's event, both outside the
// lock, then publishes the state and the event and wakes the streams. One
// thread only calls it.
void feedTick(EventFeed& feed, int64_t nowMs);

// Counts a new stream in, unless `limit` are open. False when it is refused.
bool openStream(EventFeed& feed, int limit);

// Counts a stream out.
void closeStream(EventFeed& feed);

enum class StreamStep {
    event,    // `event` holds the next event
    quiet,    // no tick came in time
    stopped,  // the feed is stopping: the stream ends
};

// The next event of a stream, as text ready to send ("data: ...\n\n"):
// `next` is the tick it waits for, 0 for a stream that has sent nothing.
// Waits for that tick at most `waitMs`.
StreamStep nextEvent(EventFeed& feed, long long& next, int64_t waitMs, std::string& event);

// Stops the feed: every stream waiting is woken and ends.
void stopFeed(EventFeed& feed);
