// Tests of the monitor's units: following a workspace (rotations, runs,
// stray and left-over files, replaced result files, gaps, events), the run's
// state and rate, the reading of result lines, the JSON documents and the
// Host rule.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "eventFeed.hpp"
#include "eventsFile.hpp"
#include "failure.hpp"
#include "fileIo.hpp"
#include "injectedFaults.hpp"
#include "monitorJson.hpp"
#include "reference.hpp"
#include "requestHost.hpp"
#include "scratchWorkspace.hpp"
#include "wallClock.hpp"
#include "workspace.hpp"
#include "workspaceFollow.hpp"

namespace {

using testing_support::Call;
using testing_support::readFile;
using testing_support::withFaults;
using testing_support::Workspace;

// `count` rows from `first`, stamped 4 ms apart from `stamp`, channel 1
// holding the row's number.
std::string rows(int first, int count, int32_t stamp = 1000)
{
    // Row n is stamped `stamp` + 4n, with n counted from 1 as the tests use it: rows(1, 10) runs
    // from 1004 to 1040. A later call with the same `stamp` continues the clock without a step,
    // since rows(11, 490) begins at 1044. Passing a larger `stamp` is how a test makes a gap. The
    // other seven channels are constant, so channel 1 alone shows whether a row was lost, doubled
    // or moved.
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += std::to_string(stamp + 4 * (first + i)) + "," + std::to_string(first + i) + ",2,3,4,5,6,7,8\n";
    }
    return text;
}

// Writes `text` at `path` (appending or replacing), then sets its
// modification time to `ageSeconds` before now.
void put(const std::filesystem::path& path, const std::string& text, bool append, int ageSeconds)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // time set below would otherwise be overwritten by the late write. Truncating keeps the same
    // file under the path, which differs from a rename over it; tests of replaced files use both
    // ways.
    std::ofstream(path, append ? std::ios::app : std::ios::trunc) << text;
    // A negative age puts the modification time in the future: -86400 means a day ahead.
    const time_t when = std::time(nullptr) - ageSeconds;
    const utimbuf times{when, when};
    utime(path.c_str(), &times);
}

// The numbers that rows() wrote into channel 1, in window order. Compared with range(), they prove
// the content of the window, where its size and sequences alone would not.
std::vector<long long> channelOne(const WorkspaceState& s)
{
    std::vector<long long> values;
    for (const MonitorRow& r : s.raw.window) {
        values.push_back(r.samples[0]);
    }
    return values;
}

// Both ends are included, and the result is empty when `last` is below `first`.
std::vector<long long> range(long long first, long long last)
{
    std::vector<long long> values;
    for (long long v = first; v <= last; ++v) {
        values.push_back(v);
    }
    return values;
}

// A run as the pipeline makes one, in this process: it holds the raw data
// directory, leaves its own mark and tells the file it writes.
struct FakeRun {
    // Holds the directory descriptor that keeps the workspace held; end() sets it to -1 once
    // closed.
    WorkspaceHold hold;

    // Delegates to the constructor below, so that a test of sessions can hold a raw data directory
    // that belongs to no Workspace.
    explicit FakeRun(const Workspace& w) : FakeRun(w.raw) {}

    explicit FakeRun(const std::filesystem::path& raw)
    {
        static int64_t runs = 0;
        // The hold is taken before the mark is written, so the mark is left by a run that already
        // has the directory. The check is an EXPECT because ASSERT returns from its function,
        // which a constructor does not allow.
        EXPECT_TRUE(lockWorkspaceAt(raw.c_str(), hold));
        // Runs of one process in one millisecond: each its own mark.
        std::ofstream(raw / runMarkName) << millis() << " " << ++runs << "\n";
    }
    // A copy would share the descriptor, and the first of the two to end would close it under the
    // other.
    FakeRun(const FakeRun&) = delete;
    FakeRun& operator=(const FakeRun&) = delete;
    ~FakeRun() { end(); }

    // Names the number n of the RawData file being written. Several cases depend on it: files
    // numbered above n are not taken for this run's, even when they hold good rows.
    void tell(int32_t n) { tellRawDataFile(hold, n); }

    // Lets go of the workspace, as a run that ends.
    void end()
    {
        // The test for -1 lets a case call end() early and the destructor call it again. Without
        // it the second close could hit a descriptor that was opened since under the same number.
        if (hold.dir >= 0) {
            close(hold.dir);
            hold.dir = -1;
        }
    }
};

// One story and the state it must leave behind. `play` gets a fresh workspace and a follower that
// has not looked yet, and passes the time of each look itself, so pauses of seconds cost no
// waiting.
struct FollowCase {
    const char* name;
    std::function<void(const Workspace&, WorkspaceState&)> play;  // runs, writes files and looks
    // Rows of the run as a whole, which may exceed what the window holds; it is also the sequence
    // of the window's last row.
    long long rows;
    long long windowFirst;  // the sequence of the window's first row
    size_t windowSize;
    int32_t shownFile;  // the file of the last row
    long long gaps;
    // Counts the runs the follower has recognised, starting at 1 for the first, so a wrongly
    // detected restart shows up as 2.
    int run;
    RunState state;
};

// Each case plays in its own workspace, then the checks after the table compare counts, window,
// file, gaps, run number and state with the expected values. A run is told apart by who holds the
// workspace and what it told, so the cases mix real runs with files that belong to none.
TEST(MonitorFollow, KeepsOneRunFromItsMarkToItsEnd)
{
    const std::vector<FollowCase> cases = {
        {"rows written between two looks across two rotations all arrive",
         [](const Workspace& w, WorkspaceState& s) {
             FakeRun run(w);
             put(w.rawFile(1), rows(1, 10), false, 0);
             run.tell(1);
             followOnce(s, 0);
             // Between the two looks the run finishes file 1, fills file 2 and starts file 3. The
             // follower must go on in file 1 from row 11 before it moves on, giving 10 + 490 + 500
             // + 20 = 1020 rows.
             put(w.rawFile(1), rows(11, 490), true, 0);
             put(w.rawFile(2), rows(501, 500), false, 0);
             put(w.rawFile(3), rows(1001, 20), false, 0);
             run.tell(3);
             followOnce(s, 100);
             run.tell(3);
         },
         1020, 1, 1020, 3, 0, 1, RunState::recording},
        {"no file past the one the run writes is read",
         [](const Workspace& w, WorkspaceState& s) {
             // File 2 exists before the run starts and holds rows numbered from 9001. File 1 is
             // full at 500 rows, which tempts a reader to go on to the next number; the run has
             // told 1, so it must not.
             put(w.rawFile(2), rows(9001, 5), false, 0);
             FakeRun run(w);
             put(w.rawFile(1), rows(1, 500), false, 0);
             run.tell(1);
             followOnce(s, 0);
             followOnce(s, 100);
         },
         500, 1, 500, 1, 0, 1, RunState::recording},
        {"a run that let go is read to its last file, one that ended on a file's last row shows that file",
         [](const Workspace& w, WorkspaceState& s) {
             FakeRun run(w);
             put(w.rawFile(1), rows(1, 100), false, 0);
             run.tell(1);
             followOnce(s, 0);
             put(w.rawFile(1), rows(101, 400), true, 0);
             put(w.rawFile(2), rows(501, 500), false, 0);
             // File 3 is open but empty when the run ends. The run is read up to it, yet the file
             // shown stays 2, because that is where the last row came from.
             put(w.rawFile(3), "", false, 0);
             run.tell(3);
             run.end();
             // Written after the run let go, and numbered past the last file it told. Its rows
             // must not reach the window although the next look reads the run to its end.
             put(w.rawFile(4), rows(9001, 5), false, 0);
             followOnce(s, 100);
         },
         1000, 1, 1000, 2, 0, 1, RunState::stopped},
        {"a run that came and went between two looks is read whole",
         [](const Workspace& w, WorkspaceState& s) {
             // A file of an hour ago, numbered right after the new run's last one. This run tells
             // no file, so nothing but the files and the mark can show that file 4 is not part of
             // it.
             put(w.rawFile(4), rows(9001, 500), false, 3600);
             {
                 // The inner block ends the run before the first look, so the follower sees only
                 // what it left. The rows expected are 500 + 500 + 200 = 1200.
                 FakeRun run(w);
                 put(w.rawFile(1), rows(1, 500), false, 0);
                 put(w.rawFile(2), rows(501, 500), false, 0);
                 put(w.rawFile(3), rows(1001, 200), false, 0);
             }
             followOnce(s, 0);
         },
         1200, 1, 1200, 3, 0, 1, RunState::stopped},
        {"a pause and a stall of 3 s are one run with one gap",
         [](const Workspace& w, WorkspaceState& s) {
             FakeRun run(w);
             put(w.rawFile(1), rows(1, 400), false, 0);
             run.tell(1);
             followOnce(s, 0);
             // The last row was seen at 0, so at 1500 the silence is past the 1 s that makes a run
             // stalled. It stays the same run: the run number is still 1 at the end.
             followOnce(s, 1500);
             EXPECT_EQ(s.status.state, RunState::stalled);
             followOnce(s, 3000);
             // Row 400 is stamped 2600 and row 401 is stamped 4000 + 1604 = 5604, a step of 3004
             // ms and so one gap. File 2 carries on from 6000 to 6004, which shows that changing
             // files adds no gap of its own.
             put(w.rawFile(1), rows(401, 100, 4000), true, 0);
             put(w.rawFile(2), rows(501, 100, 4000), false, 0);
             run.tell(2);
             followOnce(s, 3100);
         },
         600, 1, 600, 2, 1, 1, RunState::recording},
        {"a file touched or replaced while no run holds the workspace starts no run",
         [](const Workspace& w, WorkspaceState& s) {
             {
                 FakeRun run(w);
                 put(w.rawFile(1), rows(1, 30), false, 0);
             }
             followOnce(s, 0);
             // Appends the same 30 rows again and dates the file a day ahead. Neither the growth
             // nor the new time may count, since no run holds the workspace: rows stay 30 and the
             // run stays 1.
             put(w.rawFile(1), rows(1, 30), true, -86400);
             followOnce(s, 100);
             put(w.root / "copy.csv", rows(7001, 3), false, 0);
             // The rename puts a different file under the same path, where the append before it
             // changed the file in place.
             std::filesystem::rename(w.root / "copy.csv", w.rawFile(1));
             followOnce(s, 200);
         },
         30, 1, 30, 1, 0, 1, RunState::stopped},
        {"a new run starts the rows and the gaps again",
         [](const Workspace& w, WorkspaceState& s) {
             {
                 FakeRun run(w);
                 // Row 2 is stamped 1008 and row 3 is stamped 5012, so the first run has one gap.
                 // The second run must show 0, which proves that the pace is reset and not carried
                 // over.
                 put(w.rawFile(1), rows(1, 2) + rows(3, 2, 5000), false, 0);
             }
             followOnce(s, 0);
             EXPECT_EQ(s.raw.pace.gaps, 1);
             FakeRun run(w);
             put(w.rawFile(1), rows(1, 5), false, 0);
             run.tell(1);
             followOnce(s, 100);
         },
         5, 1, 5, 1, 0, 2, RunState::recording},
        {"a run that holds the workspace after the last one ended is a new run, even with the old mark",
         [](const Workspace& w, WorkspaceState& s) {
             {
                 FakeRun run(w);
                 put(w.rawFile(1), rows(1, 40), false, 0);
             }
             followOnce(s, 0);
             const std::string mark = readFile(w.raw / runMarkName);
             FakeRun run(w);
             // Overwrites the new run's mark with that of the run before, so the marks are equal.
             // What then tells the runs apart is that the workspace was let go, as seen at the
             // look at 0, and is held again.
             put(w.raw / runMarkName, mark, false, 0);
             put(w.rawFile(1), rows(1, 3), false, 0);
             run.tell(1);
             followOnce(s, 100);
         },
         3, 1, 3, 1, 0, 2, RunState::recording},
        {"a step of 2 s is a gap, one of 1 s is not",
         [](const Workspace& w, WorkspaceState& s) {
             FakeRun run(w);
             // The stamps are 1004, 1008, 2008, 2012, 4012, 4016 and 4020. The step from 1008 to
             // 2008 is exactly 1000 ms and is no gap; the step from 2012 to 4012 is 2000 ms and is
             // one.
             put(w.rawFile(1), rows(1, 2) + rows(3, 2, 1996) + rows(5, 2, 3992) + rows(7, 1, 3992), false, 0);
             run.tell(1);
             followOnce(s, 0);
         },
         7, 1, 7, 1, 1, 1, RunState::recording},
        {"lines that are no row, or too long, are skipped; a partial line waits",
         [](const Workspace& w, WorkspaceState& s) {
             FakeRun run(w);
             // The bad line and the 5,000 digits take no sequence number, so the row after them is
             // row 3. The last piece has no newline yet and must wait; completed by the next write
             // it is row 4, stamped 1020. Taking it early would give a short row and then a stray
             // rest.
             put(w.rawFile(1), rows(1, 2) + "x,1,2\n" + std::string(5000, '7') + "\n" + rows(3, 1) + "1020,4,2", false,
                 0);
             run.tell(1);
             followOnce(s, 0);
             put(w.rawFile(1), ",3,4,5,6,7,8\n", true, 0);
             followOnce(s, 100);
         },
         4, 1, 4, 1, 0, 1, RunState::recording},
        {"the window holds exactly its 5,000 rows",
         [](const Workspace& w, WorkspaceState& s) {
             FakeRun run(w);
             for (int f = 1; f <= 12; ++f) {
                 // Twelve files of 500 rows make 6000. The window keeps the last 5000, so its
                 // first sequence is 6000 - 5000 + 1 = 1001.
                 put(w.rawFile(f), rows(500 * (f - 1) + 1, 500), false, 0);
             }
             run.tell(12);
             followOnce(s, 0);
         },
         6000, 1001, 5000, 12, 0, 1, RunState::recording},
        {"a monitor that comes upon a long run reads the window's files only",
         [](const Workspace& w, WorkspaceState& s) {
             FakeRun run(w);
             for (int f = 1; f <= 30; ++f) {
                 // Files 1 to 20 are empty on purpose. The rows still count 29 * 500 + 7 = 14507,
                 // so the earlier files are taken as 500 rows each by their number and not by
                 // reading them. Files 21 to 30 give the window 9 * 500 + 7 = 4507 rows, from
                 // sequence 20 * 500 + 1 = 10001.
                 put(w.rawFile(f), f <= 20 ? std::string() : rows(500 * (f - 1) + 1, f == 30 ? 7 : 500), false, 0);
             }
             run.tell(30);
             followOnce(s, 0);
         },
         29 * 500 + 7, 10001, 4507, 30, 0, 1, RunState::recording},
    };
    for (const FollowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Workspace w;
        WorkspaceState s;
        // Following starts on an empty workspace, before `play` makes a run, so what a case leaves
        // behind can come from its own files only.
        startFollowing(s, w.work.string(), w.raw.string());
        c.play(w, s);
        EXPECT_EQ(s.raw.rows, c.rows);
        // An ASSERT, because the checks after it read the ends of the window and would bury the
        // cause of a wrong size under further failures.
        ASSERT_EQ(s.raw.window.size(), c.windowSize);
        if (!s.raw.window.empty()) {
            EXPECT_EQ(s.raw.window.front().sequence, c.windowFirst);
            EXPECT_EQ(s.raw.window.back().sequence, c.rows);
        }
        // Channel 1 of each row holds its number in the run.
        EXPECT_EQ(channelOne(s), range(c.windowFirst, c.windowFirst + static_cast<long long>(c.windowSize) - 1));
        EXPECT_EQ(s.raw.rowFile, c.shownFile);
        EXPECT_EQ(s.raw.pace.gaps, c.gaps);
        EXPECT_EQ(s.raw.run, c.run);
        EXPECT_EQ(s.status.state, c.state);
        // A stalled run still counts as recording: it holds the workspace and may go on.
        EXPECT_EQ(s.status.recording, c.state == RunState::recording || c.state == RunState::stalled);
    }
}

// Once a run has ended and been read to its last file, further looks must cost no reading. The
// test swaps a file for something that cannot be read and expects silence, because an attempt
// would show up on stderr.
TEST(MonitorFollow, AStoppedWorkspaceIsNeitherListedNorReadAgain)
{
    const Workspace w;
    {
        FakeRun run(w);
        for (int f = 1; f <= 3; ++f) {
            put(w.rawFile(f), rows(500 * (f - 1) + 1, f == 3 ? 10 : 500), false, 0);
        }
    }
    WorkspaceState s;
    startFollowing(s, w.work.string(), w.raw.string());
    followOnce(s, 0);
    ASSERT_EQ(s.raw.rows, 1010);
    ASSERT_TRUE(s.raw.ended);
    // Made unreadable, the files would be told if they were read again.
    std::filesystem::remove(w.rawFile(3));
    // A directory under the file's name cannot be read as a regular file; the test of a failed
    // events file shows the message that such a path causes.
    std::filesystem::create_directory(w.rawFile(3));
    testing::internal::CaptureStderr();
    followOnce(s, 1000);
    followOnce(s, 5000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s.raw.rows, 1010);
}

// A read error must not look like the end of the file. The failing look keeps the error number and
// takes no row, and it leaves the place reached where it was, so the next look gets all ten rows
// and clears the failure.
TEST(MonitorFollow, AFailedReadOfARawDataFileIsToldAndReadAgainNotTakenForNothingNew)
{
    const Workspace w;
    WorkspaceState s;
    startFollowing(s, w.work.string(), w.raw.string());
    FakeRun run(w);
    put(w.rawFile(1), rows(1, 10), false, 0);
    run.tell(1);
    // Capturing starts just before the failing look, so the comparison covers its message and
    // nothing written earlier.
    testing::internal::CaptureStderr();
    withFaults({{Call::pread, 1, EIO}}, [&] { followOnce(s, 0); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(programName()) + ": cannot read " + w.rawFile(1).string() + ": Input/output error\n");
    EXPECT_EQ(s.raw.failure, EIO);
    EXPECT_EQ(s.raw.rows, 0);
    followOnce(s, 100);
    EXPECT_EQ(s.raw.failure, 0);
    EXPECT_EQ(s.raw.rows, 10) << "what failed is read at the next look";
    EXPECT_EQ(channelOne(s), range(1, 10));
}

// A failure that lasts over several looks is written once, yet the path is tried again at each of
// them, so the follower recovers by itself when a readable file appears.
TEST(MonitorFollow, AFailedReadIsToldOnceAndReadAgain)
{
    const Workspace w;
    WorkspaceState s;
    startFollowing(s, w.work.string(), w.raw.string());
    const std::filesystem::path events = eventsPath(w.work.string());
    std::filesystem::create_directory(events);
    testing::internal::CaptureStderr();
    followOnce(s, 0);
    // The second look meets the same failure. The captured text compared below holds one line, so
    // the repeat stayed silent.
    followOnce(s, 100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(programName()) + ": cannot read " + events.string() + ": not a regular file\n");
    EXPECT_EQ(s.events.failure, ioNotRegularFile);
    std::filesystem::remove(events);
    put(events, "1700000000000,\"back\"\n", false, 0);
    followOnce(s, 200);
    EXPECT_EQ(s.events.failure, 0);
    EXPECT_EQ(s.events.taken, 1);
}

// `current` is a link to the session being recorded. The test takes it through its life: no
// directory at all, a first session, no link between sessions, and a second session. The follower
// must keep the last session while there is no link, and start afresh when the link points
// elsewhere.
TEST(MonitorSessions, TheSessionRecordingIsFollowedAndTheNextOneWhenItStarts)
{
    const Workspace w;
    const std::filesystem::path sessions = w.root / "sessions";
    const auto session = [&](const std::string& name) {
        std::filesystem::create_directories(sessions / name / "work");
        std::filesystem::create_directories(sessions / name / "RawDataFiles");
        return sessions / name;
    };
    const auto point = [&](const std::filesystem::path& target) {
        // Removes the link itself and not the session behind it. It has to go first, because
        // creating a link over an existing name fails.
        std::filesystem::remove(sessions / "current");
        std::filesystem::create_directory_symlink(target, sessions / "current");
    };
    WorkspaceState s;
    // Following starts before the sessions directory exists, and the first look comes while it is
    // still empty. Both must leave the state waiting and not failed.
    startFollowingSessions(s, sessions.string());
    std::filesystem::create_directories(sessions);
    followOnce(s, 0);
    EXPECT_EQ(s.status.state, RunState::waiting) << "no session yet";

    const std::filesystem::path first = session("2026-12-25_100000");
    // This target is a bare name, resolved against the directory that holds the link, while the
    // second session is linked by its full path. The follower must come to the full session path
    // in both cases.
    point("2026-12-25_100000");
    {
        FakeRun run(first / "RawDataFiles");
        put(first / "RawDataFiles" / "RawData1.csv", rows(1, 30), false, 0);
        run.tell(1);
        followOnce(s, 100);
        EXPECT_EQ(s.status.state, RunState::recording);
    }
    std::filesystem::remove(sessions / "current");
    followOnce(s, 200);
    EXPECT_EQ(s.session, first.string()) << "between sessions, the last one";
    EXPECT_EQ(s.status.state, RunState::stopped);
    EXPECT_EQ(s.raw.rows, 30);
    // Kept to compare with after the switch. A page decides by these two numbers whether to drop
    // what it holds, so they must grow across sessions; starting again at the same value would mix
    // the rows of two sessions.
    const int runBefore = s.raw.run;
    const int eventsBefore = s.events.generation;

    const std::filesystem::path second = session("2026-12-25_110000_S07");
    // Written before the link moves, so the labels are there when the follower first looks at this
    // session.
    std::ofstream(second / "work" / "recording.conf") << "labels = Fp1, Fp2, C3, C4, P3, P4, O1, O2\n";
    point(second);
    FakeRun run(second / "RawDataFiles");
    put(second / "RawDataFiles" / "RawData1.csv", rows(1, 5), false, 0);
    run.tell(1);
    followOnce(s, 300);
    EXPECT_EQ(s.session, second.string());
    EXPECT_EQ(s.status.state, RunState::recording);
    EXPECT_EQ(s.raw.rows, 5);
    EXPECT_GT(s.raw.run, runBefore) << "the page drops the rows of the session before";
    // Neither session has an events file here, so it is the switch alone that raises the
    // generation.
    EXPECT_GT(s.events.generation, eventsBefore);
    EXPECT_EQ(s.labels, (std::vector<std::string>{"Fp1", "Fp2", "C3", "C4", "P3", "P4", "O1", "O2"}));
    EXPECT_EQ(s.events.path, eventsPath((second / "work").string()));
}

// Covers both ways a result file can lose its old content: truncated in place, where the file
// stays the same one, and renamed over, where another file takes its path. Either way lines count
// from 1 again and the generation goes up by one.
TEST(MonitorFollow, AResultFileReplacedOrShortenedIsReadAgain)
{
    // Three of these lines are 3 * 86 = 258 bytes, while the line written later is 51. The place
    // reached therefore lies past the end of the new content, and a reader that just went on from
    // there would find nothing.
    const std::string line = "1.000000 , 2.000000 , 3.000000 , 4.000000 , 5.000000 , 6.000000 , 7.000000 , 8.000000\n";
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced by a shorter file" : "emptied and written again");
        const Workspace w;
        WorkspaceState s;
        startFollowing(s, w.work.string(), w.raw.string());
        const auto power = w.work / powerFileName;
        put(power, line + line + line, false, 0);
        followOnce(s, 0);
        ASSERT_EQ(s.power.lines, 3);
        if (replace) {
            put(w.work / "new.csv", "9.000000 , 1.0 , 1.0 , 1.0 , 1.0 , 1.0 , 1.0 , 1.0\n", false, 0);
            std::filesystem::rename(w.work / "new.csv", power);
        } else {
            put(power, "9.000000 , 1.0 , 1.0 , 1.0 , 1.0 , 1.0 , 1.0 , 1.0\n", false, 0);
        }
        followOnce(s, 100);
        EXPECT_EQ(s.power.lines, 1);
        EXPECT_EQ(s.power.generation, 1);
        ASSERT_EQ(s.power.kept.size(), 1U);
        EXPECT_EQ(s.power.kept.back().values[0], 9.0);
    }
}

// A line is accepted only as eight plain decimal numbers separated by exactly " , ", because its
// texts go into the JSON documents. Refused lines must keep none of their text but do keep their
// number.
TEST(MonitorFollow, ReadsResultLinesAsNumbersOnly)
{
    // The table sets the limits of the format: a minus sign and whole numbers are fine, but a
    // point needs digits on both sides, and there is no exponent, plus sign, nan, inf or blank at
    // either end. Seven or nine numbers fail as well.
    const struct {
        const char* line;
        bool readable;
    } cases[] = {
        {"1.500000 , -2.25 , 0 , 3 , 4.0 , 5.0 , 6.0 , 7.0", true},
        {"nan , -nan , inf , -inf , nan , nan , nan , nan", false},
        {"12.", false},
        {"1. , 2 , 3 , 4 , 5 , 6 , 7 , 8", false},
        {"1 , 2 , 3 , 4 , 5 , 6 , 7", false},
        {"1 , 2 , 3 , 4 , 5 , 6 , 7 , 8 , 9", false},
        {"1e5 , 2 , 3 , 4 , 5 , 6 , 7 , 8", false},
        {"+1 , 2 , 3 , 4 , 5 , 6 , 7 , 8", false},
        {" 1 , 2 , 3 , 4 , 5 , 6 , 7 , 8", false},
        {"1 , 2 , 3 , 4 , 5 , 6 , 7 , 8 ", false},
        {"1,2,3,4,5,6,7,8", false},
        {"-.5 , 2 , 3 , 4 , 5 , 6 , 7 , 8", false},
        {"1], \"recording\": true, \"x\": [1 , 2 , 3 , 4 , 5 , 6 , 7 , 8", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ResultLine line;
        EXPECT_EQ(readResultLine(c.line, false, 3, line), c.readable);
        EXPECT_EQ(line.readable, c.readable);
        // The number is set for refused lines too, so a bad line still has its place and the
        // blocks after it keep their numbers.
        EXPECT_EQ(line.number, 3);
        if (!c.readable) {
            EXPECT_EQ(line.texts, (std::array<std::string, 8>{})) << "no text of it is kept";
        }
    }
    ResultLine overlong;
    // The flag alone makes the line unreadable. Its text was too long to keep, so an empty one is
    // passed.
    EXPECT_FALSE(readResultLine("", true, 4, overlong));
    EXPECT_EQ(overlong.number, 4);
}

// The texts of the events still kept, oldest first; their number can be below `taken`, which
// counts all events read from the file.
std::vector<std::string> recentTexts(const WorkspaceState& s)
{
    std::vector<std::string> texts;
    for (const Event& e : s.events.kept) {
        texts.push_back(e.text);
    }
    return texts;
}

// The longest text of an event: its most characters, each of four bytes.
std::string longestEventText()
{
    std::string text;
    for (size_t i = 0; i < maxEventCharacters; ++i) {
        text += "\xf0\x9f\x98\x80";
    }
    return text;
}

// `count` events from number `first`, 100 ms apart, each named by its number.
std::string events(int first, int count)
{
    std::string text;
    for (int i = first; i < first + count; ++i) {
        // Event i is stamped 1700000000000 + 100i, so e1 is at 1700000000100. One-digit events
        // take 19 bytes a line and two-digit ones 20, which matters where a case replaces a file
        // by a shorter or a longer one.
        text += std::to_string(1700000000000LL + 100 * i) + ",\"e" + std::to_string(i) + "\"\n";
    }
    return text;
}

// Each case plays on the events file alone, without any run. `taken` and `unreadable` count from
// the start of the file as it is now, and `generation` goes up when the file has to be read again
// from there, so appending must leave it at 0.
TEST(MonitorFollow, FollowsTheEventsFile)
{
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path&, WorkspaceState&)> play;  // writes events.csv and looks
        long long events;
        long long unreadable;
        int generation;
        std::vector<std::string> recent;
    } cases[] = {
        {"new lines are read, the old ones not again",
         [](const std::filesystem::path& file, WorkspaceState& s) {
             put(file, events(1, 2), false, 0);
             followOnce(s, 0);
             put(file, events(3, 1), true, 0);
             followOnce(s, 100);
             // A third look with nothing new, which must not add the events a second time.
             followOnce(s, 200);
         },
         3,
         0,
         0,
         {"e1", "e2", "e3"}},
        {"a file replaced by a shorter one is read again from its start",
         [](const std::filesystem::path& file, WorkspaceState& s) {
             put(file, events(1, 3), false, 0);
             followOnce(s, 0);
             put(file.parent_path() / "new.csv", events(7, 1), false, 0);
             std::filesystem::rename(file.parent_path() / "new.csv", file);
             followOnce(s, 100);
         },
         1,
         0,
         1,
         {"e7"}},
        {"a file renamed over by a longer one is read from its start",
         [](const std::filesystem::path& file, WorkspaceState& s) {
             put(file, events(1, 2), false, 0);
             followOnce(s, 0);
             // The new file has 5 * 20 = 100 bytes against the 38 already read, so its size does
             // not give it away. Going on at byte 38 would start inside the second line and lose
             // e11; the follower must notice that another file has taken the path.
             put(file.parent_path() / "new.csv", events(11, 5), false, 0);
             std::filesystem::rename(file.parent_path() / "new.csv", file);
             followOnce(s, 100);
         },
         5,
         0,
         1,
         {"e11", "e12", "e13", "e14", "e15"}},
        {"the longest event line is read whole, across looks",
         [](const std::filesystem::path& file, WorkspaceState& s) {
             const std::string longest = "0000001700000000000,\"" + longestEventText() + "\"";
             // That is 19 digits, a comma, a quote, 200 * 4 bytes and a closing quote, 822 in all.
             // If the ASSERT fails it leaves this lambda only, and the checks after the table
             // still run.
             ASSERT_EQ(longest.size(), maxEventLineBytes);
             // The cut at 500 falls after 21 bytes of time and quote and 479 of text, which is 119
             // whole characters and three bytes of the next. The first part must therefore be kept
             // as bytes and judged once the newline has come.
             put(file, longest.substr(0, 500), false, 0);
             followOnce(s, 0);
             put(file, longest.substr(500) + "\n", true, 0);
             followOnce(s, 100);
         },
         1,
         0,
         0,
         {longestEventText()}},
        {"a file emptied and written again shorter is read again",
         [](const std::filesystem::path& file, WorkspaceState& s) {
             put(file, events(1, 3), false, 0);
             followOnce(s, 0);
             put(file, events(8, 1), false, 0);
             followOnce(s, 100);
         },
         1,
         0,
         1,
         {"e8"}},
        {"an unreadable line is counted and left out",
         [](const std::filesystem::path& file, WorkspaceState& s) {
             put(file,
                 events(1, 1) + "x,\"no time\"\n1700000000000,\"<b>\"x\"\n1700000000000,\"\xff\"\n" + events(2, 1),
                 false, 0);
             followOnce(s, 0);
         },
         2,
         3,
         0,
         {"e1", "e2"}},
        {"a line without its newline waits for it",
         [](const std::filesystem::path& file, WorkspaceState& s) {
             put(file, events(1, 1) + "1700000000000,\"ha", false, 0);
             followOnce(s, 0);
             // The first look must take e1 and leave the unfinished line alone: neither an event
             // nor an unreadable line yet.
             ASSERT_EQ(s.events.taken, 1);
             put(file, "lf\"\n", true, 0);
             followOnce(s, 100);
         },
         2,
         0,
         0,
         {"e1", "half"}},
        {"an overlong line is one unreadable line, however it arrives",
         [](const std::filesystem::path& file, WorkspaceState& s) {
             // With "1," in front this is already two bytes over the limit, and no newline has
             // come. The follower has to remember across looks that it is inside an overlong line;
             // otherwise the y's or the final z would be counted as further unreadable lines.
             put(file, events(1, 1) + "1," + std::string(maxEventLineBytes, 'x'), false, 0);
             followOnce(s, 0);
             put(file, std::string(maxEventLineBytes, 'y'), true, 0);
             followOnce(s, 100);
             put(file, "z\n" + events(2, 1), true, 0);
             followOnce(s, 200);
         },
         2,
         1,
         0,
         {"e1", "e2"}},
        {"the longest line an event can have is read",
         [](const std::filesystem::path& file, WorkspaceState& s) {
             // A time of 19 digits and 200 characters of four bytes.
             std::string line = "0000001700000000000,\"";
             for (int c = 0; c < 200; ++c) {
                 line += "\xF0\x9F\x98\x80";
             }
             line += "\"";
             ASSERT_EQ(line.size(), maxEventLineBytes);
             put(file, line + "\n", false, 0);
             followOnce(s, 0);
         },
         1, 0, 0,
         [] {
             std::string text;
             for (int c = 0; c < 200; ++c) {
                 text += "\xF0\x9F\x98\x80";
             }
             return std::vector<std::string>{text};
         }()},
        {"the latest events are kept",
         [](const std::filesystem::path& file, WorkspaceState& s) {
             put(file, events(1, 40), false, 0);
             followOnce(s, 0);
             put(file, events(41, 20), true, 0);
             followOnce(s, 100);
         },
         60, 0, 0,
         [] {
             std::vector<std::string> texts;
             // Sixty events are read in two looks and the last 50 are kept, so the list begins
             // with e11 while `taken` is 60.
             for (int i = 11; i <= 60; ++i) {
                 texts.push_back("e" + std::to_string(i));
             }
             return texts;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Workspace w;
        WorkspaceState s;
        startFollowing(s, w.work.string(), w.raw.string());
        c.play(eventsPath(w.work.string()), s);
        EXPECT_EQ(s.events.taken, c.events);
        EXPECT_EQ(s.events.unreadable, c.unreadable);
        EXPECT_EQ(s.events.generation, c.generation);
        EXPECT_EQ(recentTexts(s), c.recent);
    }
}

// A run holding the workspace with `count` rows 4 ms apart from stamp 4,
// the last one seen at 10,000 ms.
RunFollow heldWithRows(int count)
{
    RunFollow f;
    f.held = true;
    f.marked = true;
    // With no rows, the silence is counted from here: at 500 ms the run is recording, at 1000 ms
    // stalled. `lastRowMs` is set below in that case too, but does not matter then.
    f.heldSinceMs = 0;
    for (int i = 1; i <= count; ++i) {
        // The stamps end at 4 * count while the last row is seen at 10,000 ms. The two clocks need
        // not agree: 500 rows end at stamp 2000, and that stamp is what corresponds to 10,000.
        paceRow(f.pace, 4 * i, i, 1700000000000);
    }
    f.rows = count;
    f.lastRowMs = 10000;
    f.file = 1;
    return f;
}

// The rate is the number of rows stamped in the last 10 s, with the time since the last row added,
// divided by those 10 s. At 10050 the rows stamped after 50 are 2500 - 12 = 2488, giving 248.8; at
// 10900 they are 2275, giving 227.5. A run younger than 10 s is divided by its own time, so 500
// rows in 2 s give 250.
TEST(MonitorFollow, TheStateAndTheRateAreThoseOfNow)
{
    const struct {
        const char* name;
        std::function<RunFollow()> make;
        int64_t nowMs;
        RunState state;
        double rate;
    } cases[] = {
        {"rows arriving", [] { return heldWithRows(2500); }, 10050, RunState::recording, 248.8},
        {"two seconds of rows arriving", [] { return heldWithRows(500); }, 10000, RunState::recording, 250.0},
        {"silent for 0.9 s", [] { return heldWithRows(2500); }, 10900, RunState::recording, 227.5},
        {"silent for 1 s", [] { return heldWithRows(2500); }, 11000, RunState::stalled, 225.0},
        {"silent for 10 s", [] { return heldWithRows(2500); }, 20000, RunState::stalled, 0.0},
        {"no run holds it",
         [] {
             RunFollow f = heldWithRows(2500);
             f.held = false;
             return f;
         },
         10050, RunState::stopped, 248.8},
        {"no rows", [] { return heldWithRows(0); }, 500, RunState::recording, 0.0},
        {"no rows for 1 s", [] { return heldWithRows(0); }, 1000, RunState::stalled, 0.0},
        {"2,500 rows a second for 10 s, then silent for 2 s: 10 s of time, not 5,000 rows",
         [] {
             RunFollow f = heldWithRows(0);
             for (int i = 1; i <= 25000; ++i) {
                 // Two rows or three share each stamp, which runs from 1000 to 11000. After 2 s of
                 // silence the 10 s reach back to stamp 3000, and the rows after it are 5003 to
                 // 25000: 19998 rows, or 1999.8 a second.
                 paceRow(f.pace, 1000 + 2 * i / 5, i, 1700000000000);
             }
             f.rows = 25000;
             return f;
         },
         12000, RunState::stalled, 1999.8},
        {"after the clock is set back an hour, the rate is that of the rows since",
         [] {
             RunFollow f = heldWithRows(2500);
             for (int i = 1; i <= 500; ++i) {
                 // The stamps jump back by almost an hour and go on in steps of 4 ms. The older
                 // rows now have larger stamps and must not be counted; the 500 rows since cover 2
                 // s, so the rate is 250 again.
                 paceRow(f.pace, 10000 - 3600000 + 4 * i, 2500 + i, 1700000000000);
             }
             f.rows = 3000;
             return f;
         },
         10000, RunState::recording, 250.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunFollow f = c.make();
        const RunStatus status = runStatus(f, c.nowMs);
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.recording, c.state == RunState::recording || c.state == RunState::stalled);
        EXPECT_NEAR(status.rowsPerSecond, c.rate, 0.05);
        EXPECT_EQ(status.stalledMs > 0, c.state == RunState::stalled);
    }
    // A follower that has seen neither a mark nor a holder is waiting, which is distinct from a
    // run that stopped.
    EXPECT_EQ(runStatus(RunFollow{}, 0).state, RunState::waiting);
}

// Follows one workspace through three messages: a full one, one with the changes since a mark, and
// one after a restart. Text from a result line that could not be read must appear in none of the
// documents, even when it looks like JSON itself.
TEST(MonitorJson, DocumentsCarryNumbersAndNullsOnly)
{
    const Workspace w;
    WorkspaceState s;
    startFollowing(s, w.work.string(), w.raw.string());
    // Held by pointer, so that the run can be ended and another started halfway through the test.
    auto run = std::make_unique<FakeRun>(w);
    put(w.rawFile(1), rows(1, 5), false, 0);
    run->tell(1);
    put(w.work / powerFileName, "1.5 , 2 , 3 , 4 , 5 , 6 , 7 , 8\n1], \"recording\": true, \"file\": \"EVIL.csv\"\n",
        false, 0);
    put(w.work / averageFileName, "0.25 , 2 , 3 , 4 , 5 , 6 , 7 , 8\n", false, 0);
    followOnce(s, 0);

    const nlohmann::json status = statusDocument(s);
    EXPECT_EQ(status["state"], "recording");
    EXPECT_EQ(status["file"], "RawData1.csv");
    EXPECT_EQ(status["rows"], 5);
    EXPECT_EQ(status["unreadable_lines"], 1);
    // The latest power line is the unreadable one, so the page gets eight nulls and not the values
    // of the line before it, which would pass for current.
    EXPECT_EQ(status["power"],
              nlohmann::json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}));
    EXPECT_EQ(status["average"][0], 0.25);
    EXPECT_EQ(status["average_text"][0], "0.25");
    // contains() is needed here, as operator[] on a const document requires the key to exist.
    EXPECT_FALSE(status.contains("realignment"));
    EXPECT_EQ(jsonLine(status).find("EVIL"), std::string::npos);

    // A full event, then one with what came after it only.
    const nlohmann::json full = eventDocument(s, 1, nullptr);
    EXPECT_TRUE(full["full"]);
    EXPECT_EQ(full["rows"].size(), 5U);
    // The unreadable line is sent as well, so the numbering of the blocks stays whole.
    EXPECT_EQ(full["power"]["lines"].size(), 2U);
    EXPECT_EQ(full["window_rows"], windowRows);
    // The mark records what a page holds by now. It has to be taken before the files change, since
    // the next document is made from the difference to it.
    const FeedMark mark = markOf(s);
    put(w.rawFile(1), rows(6, 2), true, 0);
    followOnce(s, 100);
    nlohmann::json next = eventDocument(s, 2, &mark);
    EXPECT_FALSE(next["full"]);
    EXPECT_FALSE(next["rows_reset"]);
    // Each row is its sequence, its stamp and the eight channels: row 6 is stamped 1000 + 24 =
    // 1024.
    EXPECT_EQ(next["rows"], nlohmann::json::parse("[[6,1024,6,2,3,4,5,6,7,8],[7,1028,7,2,3,4,5,6,7,8]]"));
    EXPECT_TRUE(next["power"]["lines"].empty());
    EXPECT_FALSE(next["power"]["reset"]);
    EXPECT_FALSE(next.contains("window_rows"));

    // A new run, and a result file read again: the page is told to drop what it holds.
    const FeedMark before = markOf(s);
    // The old run has to end first. An assignment alone would build the new run while the old one
    // still holds the workspace.
    run.reset();
    run = std::make_unique<FakeRun>(w);
    put(w.rawFile(1), rows(1, 1), false, 0);
    run->tell(1);
    put(w.work / powerFileName, "7 , 7 , 7 , 7 , 7 , 7 , 7 , 7\n", false, 0);
    followOnce(s, 200);
    next = eventDocument(s, 3, &before);
    EXPECT_TRUE(next["rows_reset"]);
    EXPECT_EQ(next["rows"].size(), 1U);
    EXPECT_TRUE(next["power"]["reset"]);
    EXPECT_EQ(next["power"]["lines"],
              nlohmann::json::parse(R"([{"block":1,"values":[7.0,7.0,7.0,7.0,7.0,7.0,7.0,7.0]}])"));

    // The second argument is the last sequence the caller already has: after 0 comes the one row,
    // after 1 nothing.
    EXPECT_EQ(rowsDocument(s, 0)["rows"].size(), 1U);
    EXPECT_EQ(rowsDocument(s, 1)["rows"].size(), 0U);
}

// Checks start, length, size and remaining time, first without a run, then for one that ended,
// then for one built by hand. What is not known is null in the document, so a page cannot mistake
// it for zero.
TEST(MonitorJson, TheRunsFactsForThePage)
{
    const Workspace w;
    WorkspaceState s;
    startFollowing(s, w.work.string(), w.raw.string());
    nlohmann::json status = statusDocument(s);
    EXPECT_TRUE(status["run_started_ms"].is_null());
    EXPECT_TRUE(status["elapsed_ms"].is_null());
    EXPECT_EQ(status["bytes_written"], 0);
    EXPECT_TRUE(status["seconds_left"].is_null());

    {
        FakeRun run(w);
        put(w.rawFile(1), rows(1, 500), false, 0);
        run.tell(1);
        followOnce(s, 0);
        put(w.rawFile(2), rows(501, 20), false, 0);
        run.tell(2);
        followOnce(s, 100);
    }
    followOnce(s, 200);
    status = statusDocument(s);
    // The stamps keep the low 32 bits of the wall clock.
    EXPECT_EQ(static_cast<int32_t>(status["run_started_ms"].get<int64_t>()), 1004);
    // Rows 1 to 520 are 519 steps of 4 ms apart, 2076 ms in all. For an ended run the time stops
    // at the last row and does not grow with later looks.
    EXPECT_EQ(status["elapsed_ms"], 4 * 519);
    EXPECT_EQ(status["bytes_written"],
              std::filesystem::file_size(w.rawFile(1)) + std::filesystem::file_size(w.rawFile(2)));
    EXPECT_GT(status["disk_free_bytes"].get<long long>(), 0);
    EXPECT_TRUE(status["seconds_left"].is_null()) << "no run writes";

    // While a run writes 250 rows a second of 25 bytes each, 1 MB lasts 160 s.
    RunFollow held = heldWithRows(2500);
    held.bytesBefore = 2500 * 25;
    held.diskFreeBytes = 1000000;
    const RunStatus writing = runStatus(held, 10500);
    // While the run is held, the time goes on after the last row: 10000 - 4 = 9996 ms between the
    // first and last stamps, plus the 500 ms since.
    EXPECT_EQ(writing.elapsedMs, 10496);
    // At 10500 the rate has fallen to 2375 rows in 10 s, 237.5 a second. At 25 bytes a row that is
    // 5937.5 bytes a second, so 1,000,000 bytes last about 168 s.
    EXPECT_NEAR(writing.secondsLeft, 1000000.0 / (writing.rowsPerSecond * 25), 1e-6);
    EXPECT_EQ(runStatus(held, 11000).secondsLeft, -1) << "stalled: nothing is written";

    const nlohmann::json full = eventDocument(s, 1, nullptr);
    EXPECT_EQ(full["rate"], 250.0);
    EXPECT_EQ(full["range"], nlohmann::json::parse("[-8388608, 8388607]"));
    EXPECT_EQ(full["gap_ms"], 1000);
    const FeedMark mark = markOf(s);
    // These constants go out in the full message alone; a page that follows keeps them from there.
    EXPECT_FALSE(eventDocument(s, 2, &mark).contains("range"));
}

// Follows the events from the file into the messages, then checks the status document that has the
// labels and the latest events in it. The unreadable third line must show up in the count and
// nowhere else.
TEST(MonitorJson, EventsAndLabelsReachThePage)
{
    const Workspace w;
    WorkspaceState s;
    startFollowing(s, w.work.string(), w.raw.string());
    const std::string file = eventsPath(w.work.string());
    put(file, events(1, 2) + "x,\"<script>\"\n", false, 0);
    followOnce(s, 0);

    const nlohmann::json full = eventDocument(s, 1, nullptr);
    EXPECT_TRUE(full["marks"]["reset"]);
    EXPECT_EQ(full["marks"]["events"],
              nlohmann::json::parse(R"([{"ms":1700000000100,"text":"e1"},{"ms":1700000000200,"text":"e2"}])"));
    EXPECT_EQ(full["labels"], nlohmann::json::parse(R"(["ch1","ch2","ch3","ch4","ch5","ch6","ch7","ch8"])"));
    EXPECT_EQ(full["status"]["unreadable_events"], 1);
    EXPECT_FALSE(full["status"].contains("last_events"));
    EXPECT_EQ(jsonLine(full).find("script"), std::string::npos);

    // A later event carries the new events only; a file read again resets them.
    FeedMark mark = markOf(s);
    // The mark is as new as the state, so there is nothing to send.
    EXPECT_TRUE(eventDocument(s, 2, &mark)["marks"]["events"].empty());
    put(file, events(3, 1), true, 0);
    followOnce(s, 100);
    nlohmann::json next = eventDocument(s, 3, &mark);
    EXPECT_FALSE(next["marks"]["reset"]);
    EXPECT_EQ(next["marks"]["events"], nlohmann::json::parse(R"([{"ms":1700000000300,"text":"e3"}])"));
    EXPECT_FALSE(next.contains("labels"));
    // Renewed so that e3 counts as already sent. The file is then rewritten with one event, and
    // the reset tells the page to drop all three it holds before adding e9.
    mark = markOf(s);
    put(file, events(9, 1), false, 0);
    followOnce(s, 200);
    next = eventDocument(s, 4, &mark);
    EXPECT_TRUE(next["marks"]["reset"]);
    EXPECT_EQ(next["marks"]["events"], nlohmann::json::parse(R"([{"ms":1700000000900,"text":"e9"}])"));

    // The status of /api/status: the labels of the description and the latest events.
    s.labels = {"Fp1", "Fp2", "C3", "C4", "P3", "P4", "O1", "O2"};
    const nlohmann::json status = fullStatusDocument(s);
    EXPECT_EQ(status["labels"], nlohmann::json::parse(R"(["Fp1","Fp2","C3","C4","P3","P4","O1","O2"])"));
    EXPECT_EQ(status["last_events"], nlohmann::json::parse(R"([{"ms":1700000000900,"text":"e9"}])"));
    EXPECT_EQ(status["events"], 1);
}

// Whether the stream event `text` ("data: {...}\n\n") is a full one.
bool fullEvent(const std::string& text)
{
    EXPECT_TRUE(text.starts_with("data: ") && text.ends_with("\n\n")) << text.substr(0, 40);
    // The six characters of "data: " are cut off, and the parser skips the two newlines at the end
    // as white space. Text that is no JSON makes parse() throw, which fails the test.
    return nlohmann::json::parse(text.substr(6))["full"].get<bool>();
}

// A stream carries the number of the tick it wants next and nextEvent() moves it on. As long as
// that tick is kept, the stream gets its changes; a new stream, or one whose tick is gone, gets
// the whole state and goes on after the newest tick.
TEST(MonitorFeed, AStreamFarBehindGetsAFullMessage)
{
    const Workspace w;
    EventFeed feed;
    startFollowing(feed.following, w.work.string(), w.raw.string());
    feed.workspace = feed.following;
    // Ticks are numbered from 1, so after these ten the newest is 10, and a full message sets a
    // stream to wait for 11.
    for (int t = 0; t < 10; ++t) {
        feedTick(feed, 100 * t);
    }
    const struct {
        const char* name;
        long long next;  // the tick the stream waits for
        bool full;
    } cases[] = {
        {"a new stream", 0, true},
        {"a stream on time", 10, false},
        {"a stream a few ticks behind", 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        long long next = c.next;
        std::string event;
        ASSERT_EQ(nextEvent(feed, next, 0, event), StreamStep::event);
        EXPECT_EQ(fullEvent(event), c.full);
        // A stream that is behind moves on by one tick at a time, from 3 to 4, and so misses no
        // changes on its way to the newest.
        EXPECT_EQ(next, c.full ? 11 : c.next + 1);
    }
    // Once the ticks it waits for are no longer kept, a full message, then
    // the next tick's changes.
    for (int t = 10; t < 10 + static_cast<int>(keptTicks); ++t) {
        feedTick(feed, 100 * t);
    }
    long long next = 5;
    std::string event;
    ASSERT_EQ(nextEvent(feed, next, 0, event), StreamStep::event);
    EXPECT_TRUE(fullEvent(event));
    EXPECT_EQ(next, feed.tick + 1);
    feedTick(feed, 100 * (10 + static_cast<long long>(keptTicks)));
    ASSERT_EQ(nextEvent(feed, next, 0, event), StreamStep::event);
    EXPECT_FALSE(fullEvent(event));
    stopFeed(feed);
    // The stream has had the newest tick, so nothing is left to send and the stop is what it
    // hears.
    EXPECT_EQ(nextEvent(feed, next, 0, event), StreamStep::stopped);
}

// The Host header must name this machine at the port served, or one of the allowed names. Without
// a port it means 80, so "localhost" is refused at 8250 and admitted at 80. The allowed name
// passes with port 443 or none, although the server listens on 8250.
TEST(MonitorHost, OnlyThisMachinesNamesAndTheAllowedOnes)
{
    const ServedHost served{"127.0.0.1", 8250, {"tunnel.example"}};
    const ServedHost v6{"::1", 80, {}};
    const struct {
        const char* host;
        // A reference, so both ServedHost objects are declared before the table and outlive it.
        const ServedHost& served;
        bool admitted;
    } cases[] = {
        {"127.0.0.1:8250", served, true},
        {"localhost:8250", served, true},
        {"LOCALHOST:8250", served, true},
        {"[::1]:8250", served, true},
        {"tunnel.example", served, true},
        {"tunnel.example:443", served, true},
        {"evil.example", served, false},
        {"evil.example:8250", served, false},
        {"localhost:8251", served, false},
        {"localhost", served, false},
        {"127.0.0.1.evil:8250", served, false},
        {"", served, false},
        {"localhost:8250:1", served, false},
        {"localhost:+8250", served, false},
        {"[::1", served, false},
        {"[::1]x", served, false},
        {"localhost:99999", served, false},
        {"[::1]", v6, true},
        {"localhost", v6, true},
        {"[::1]:8250", v6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(hostAdmitted(c.host, c.served), c.admitted);
    }
}

}  // namespace
