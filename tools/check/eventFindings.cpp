/*
 * Reads the events of a workspace and compares their times with each other and with the recording.
 * The report must already hold its timed flag, first time and latest time, since they decide what
 * counts as outside. Problems are first collected in a list for each kind and then told through
 * tellSome, which keeps a badly damaged file from flooding the report.
 */
#include "eventFindings.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "eventsFile.hpp"
#include "fileIo.hpp"
#include "toldSome.hpp"

namespace {

// Tells the first of `texts` as findings of `kind`, and counts the rest as
// "events.csv: N more <one>" or "... <many>".
void tellSome(CheckReport& report, const char* kind, const std::vector<std::string>& texts, const char* one,
              const char* many)
{
    ToldSome told;
    for (const std::string& text : texts) {
        if (tellByName(told)) {
            addFinding(report, kind, text);
        }
    }
    // The text is empty when every problem was told by name, and then no counting line is added.
    if (const std::string more = moreText(told, one, many); !more.empty()) {
        addFinding(report, kind, "events.csv: " + more);
    }
}

std::string lineName(long number)
{
    return "events.csv line " + std::to_string(number);
}

// The time of an event as the report tells times: its milliseconds since the
// epoch and the local time.
std::string eventTime(int64_t ms)
{
    return std::to_string(ms) + " (" + localTimeText(ms) + ")";
}

}  // namespace

void checkEvents(const std::string& workDir, CheckReport& report)
{
    EventsRead read;
    if (const int err = readEvents(eventsPath(workDir), read); err != 0) {
        addFinding(report, "unreadable", "cannot read events.csv: " + errorString(err));
        return;
    }
    // Only lines that were read as events count here; the unreadable ones are told apart below.
    report.events = static_cast<long>(read.events.size());
    std::vector<std::string> unreadable(read.unreadableLines.size());
    std::transform(read.unreadableLines.begin(), read.unreadableLines.end(), unreadable.begin(),
                   [](long number) { return lineName(number) + " is not a time and a quoted text"; });
    tellSome(report, "event-unparsable", unreadable, "line is not an event", "lines are not events");

    std::vector<std::string> disordered;
    std::vector<std::string> outside;
    for (size_t i = 0; i < read.events.size(); ++i) {
        const int64_t ms = read.events[i].ms;
        // Each event is compared with the one just before it, not with the latest so far: times
        // 100, 50, 70 give one finding, for the 50. The line numbers come from eventLines, as
        // unreadable lines make them differ from the index.
        if (i > 0 && ms < read.events[i - 1].ms) {
            disordered.push_back(lineName(read.eventLines[i]) + ": " + eventTime(ms) +
                                 " is earlier than the event of line " + std::to_string(read.eventLines[i - 1]));
        }
        // Without a row, every event is outside the recording: once each.
        if (!report.timed) {
            outside.push_back(lineName(read.eventLines[i]) + ": " + eventTime(ms) +
                              " is outside the recording, which has no rows");
        } else if (ms < report.startMs || ms > report.lastMs) {
            // Both ends belong to the recording: with rows from 1000 to 2000, events at 1000 and
            // 2000 pass, while 999 and 2001 are told.
            outside.push_back(lineName(read.eventLines[i]) + ": " + eventTime(ms) +
                              (ms < report.startMs ? " is before the first row, at " + eventTime(report.startMs)
                                                   : " is after the last row, at " + eventTime(report.lastMs)));
        }
    }
    tellSome(report, "event-order", disordered, "event is earlier than the one before it",
             "events are earlier than the one before them");
    tellSome(report, "event-outside", outside, "event is outside the recording", "events are outside the recording");
}
