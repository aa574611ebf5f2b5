/*
 * Publishes one server-sent event per tick to any number of streams. One thread runs feedTick,
 * which refreshes its own state, builds the event text and then stores both under the lock; each
 * stream calls nextEvent with its own tick counter and copies text out. A stream holds a place
 * from a successful openStream until closeStream, and stopFeed wakes the waiting ones.
 */
#include "eventFeed.hpp"

#include <chrono>
#include <utility>

namespace {

std::string sseEvent(const nlohmann::json& document)
{
    return "data: " + jsonLine(document) + "\n\n";
}

}  // namespace

void feedTick(EventFeed& feed, int64_t nowMs)
{
    followOnce(feed.following, nowMs);
    // Only this thread changes the tick, so it reads it without the lock.
    const long long tick = feed.tick + 1;
    std::string event = sseEvent(eventDocument(feed.following, tick, &feed.told));
    feed.told = markOf(feed.following);
    const std::lock_guard<std::mutex> guard(feed.lock);
    feed.workspace = feed.following;
    feed.tick = tick;
    feed.recent.push_back(std::move(event));
    if (feed.recent.size() > keptTicks) {
        feed.recent.pop_front();
    }
    feed.ticked.notify_all();
}

bool openStream(EventFeed& feed, int limit)
{
    const std::lock_guard<std::mutex> guard(feed.lock);
    // Tested and counted under one lock, so two requests can't both take the last place.
    if (feed.streams >= limit || feed.stopping) {
        return false;
    }
    ++feed.streams;
    return true;
}

void closeStream(EventFeed& feed)
{
    const std::lock_guard<std::mutex> guard(feed.lock);
    --feed.streams;
}

StreamStep nextEvent(EventFeed& feed, long long& next, int64_t waitMs, std::string& event)
{
    event.clear();
    std::unique_lock<std::mutex> guard(feed.lock);
    if (next != 0) {
        feed.ticked.wait_for(guard, std::chrono::milliseconds(waitMs),
                             [&] { return feed.stopping || feed.tick >= next; });
        if (feed.stopping) {
            return StreamStep::stopped;
        }
        // The wait ran out. `next` is unchanged, so the stream can ask for the same tick again.
        if (feed.tick < next) {
            return StreamStep::quiet;
        }
    }
    // `recent` holds consecutive ticks ending at feed.tick: at tick 100 with 64 kept, the oldest
    // is 37, so 37 is recent[0] and 36 gets a full event.
    const long long oldest = feed.tick - static_cast<long long>(feed.recent.size()) + 1;
    if (next == 0 || next < oldest) {
        // The state as of the last tick: the next tick's event follows on.
        event = sseEvent(eventDocument(feed.workspace, feed.tick, nullptr));
        next = feed.tick + 1;
        // A new stream skips the wait above, so its stop is noticed here.
        return feed.stopping ? StreamStep::stopped : StreamStep::event;
    }
    event = feed.recent[static_cast<size_t>(next - oldest)];
    ++next;
    return StreamStep::event;
}

void stopFeed(EventFeed& feed)
{
    const std::lock_guard<std::mutex> guard(feed.lock);
    feed.stopping = true;
    feed.ticked.notify_all();
}
