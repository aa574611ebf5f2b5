// The monitor's HTTP server: one thread, libmicrohttpd driven from its own
// epoll loop, that answers every request and writes every event stream.
// A stream costs a connection's buffer, not a thread: it is suspended while
// it has nothing to send and resumed when a tick brings an event, which
// was built once for all streams. Every connection must send a whole
// request within requestMs, however it dribbles, or it is closed.
#pragma once

#include <cstdint>
#include <string>

#include "eventFeed.hpp"
#include "markPost.hpp"
#include "requestHost.hpp"

// The event streams served at once; one more is refused with 503.
inline constexpr int streamLimit = 128;

// The connections held at once, streams, page loads and slow clients
// together; a connection beyond them is closed at once. Well under the
// usual limit of 1024 open files.
inline constexpr unsigned connectionLimit = 512;

// A connection gets this long to send a whole request, from its opening or
// from the end of its last answer; then it is closed.
inline constexpr int64_t requestMs = 5000;

// A stream with no event for this long gets a comment, so that a page
// tells a monitor gone from a quiet one.
inline constexpr int64_t quietMs = 1000;

struct ServerSetup {
    int listenFd = -1;  // listenOn's; the server closes it
    ServedHost served;
    MarkTaking marks;
    int stopFd = -1;  // readable once the monitor must stop (a signalfd)
    int tickFd = -1;  // readable after a tick (an eventfd the ticker writes)
};

// The monotonic clock, in milliseconds, that the feed and the server go by.
// This function can't fail.
int64_t monotonicMs();

// Serves `feed` until `stopFd` is readable, then stops the feed, lets the
// streams end cleanly for a moment and closes every connection: a stop
// takes well under half a second whatever the clients do. False, after
// telling why through the failure unit, when the server could not be
// started.
bool serveMonitor(const ServerSetup& setup, EventFeed& feed);
