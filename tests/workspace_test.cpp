// The workspace unit: raw data names both ways, the directory scan, and the
// lock that refuses a second run beside a probe that takes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testSupport.hpp"
#include "wallClock.hpp"
#include "workspace.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

TEST(WorkspaceNames, NumberToName)
{
    // Both ends of int32_t are rows, so the formatting is checked at its widest, although
    // parseRawDataFileName takes no negative number.
    const struct {
        int32_t number;
        const char* name;
    } cases[] = {
        {1, "RawData1.csv"},
        {10, "RawData10.csv"},
        {2147483647, "RawData2147483647.csv"},
        {-2147483647 - 1, "RawData-2147483648.csv"},  // the room holds every number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rawDataFileName(c.number), c.name);
        // The buffer has exactly the declared room, and the lowest number fills the most of it: 7
        // characters, then 11 for the number with its sign, then 4, which makes 22 before the
        // ending null.
        char name[rawDataFileNameRoom];
        EXPECT_EQ(formatRawDataFileName(c.number, name), std::string(c.name).size());
        EXPECT_STREQ(name, c.name);
        char path[rawDataPathRoom];
        // The length returned leaves out the ending null: for number 1 it is 16 for the directory
        // part plus 12 for the name, so 28.
        EXPECT_EQ(formatRawDataPath(c.number, path),
                  std::string("../RawDataFiles/").size() + std::string(c.name).size());
        EXPECT_EQ(std::string(path), std::string("../RawDataFiles/") + c.name);
        EXPECT_EQ(rawDataFilePath("/a/dir", c.number), std::string("/a/dir/") + c.name);
    }
}

TEST(WorkspaceNames, NameToNumber)
{
    // A name is odd when it begins with "RawData" and ends with ".csv" but is not what
    // rawDataFileName gives for a number from 1 to 2147483647, such as one with a leading zero, a
    // sign or a value too large. Without that beginning or ending, compared case by case, it is
    // other. The row with a null byte passes its length, 13, since the string would otherwise stop
    // at "RawData1".
    const struct {
        std::string name;
        RawDataName kind;
        int32_t number;  // when a raw data name
    } cases[] = {
        {"RawData1.csv", RawDataName::rawData, 1},
        {"RawData9.csv", RawDataName::rawData, 9},
        {"RawData500.csv", RawDataName::rawData, 500},
        {"RawData2147483647.csv", RawDataName::rawData, 2147483647},
        {"RawData0.csv", RawDataName::odd, 0},
        {"RawData032.csv", RawDataName::odd, 0},
        {"RawData00.csv", RawDataName::odd, 0},
        {"RawData-1.csv", RawDataName::odd, 0},
        {"RawData+1.csv", RawDataName::odd, 0},
        {"RawData 1.csv", RawDataName::odd, 0},
        {"RawData1 .csv", RawDataName::odd, 0},
        {"RawData2147483648.csv", RawDataName::odd, 0},
        {"RawData99999999999.csv", RawDataName::odd, 0},
        {"RawData.csv", RawDataName::odd, 0},
        {"RawData1a.csv", RawDataName::odd, 0},
        {"RawData0x1.csv", RawDataName::odd, 0},
        {"RawData1.csv.csv", RawDataName::odd, 0},
        {std::string("RawData1\0.csv", 13), RawDataName::odd, 0},
        {"", RawDataName::other, 0},
        {"RawData", RawDataName::other, 0},
        {"RawData.cs", RawDataName::other, 0},
        {"RawData1.csv~", RawDataName::other, 0},
        {"RawData1.CSV", RawDataName::other, 0},
        {"rawdata1.csv", RawDataName::other, 0},
        {" RawData1.csv", RawDataName::other, 0},
        {"RawDat.csv", RawDataName::other, 0},
        {"powerData.csv", RawDataName::other, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.name + "'");
        // No row expects -7, so finding it afterwards shows that a refused name left the caller's
        // number alone.
        int32_t number = -7;
        EXPECT_EQ(parseRawDataFileName(c.name, number), c.kind);
        EXPECT_EQ(number, c.kind == RawDataName::rawData ? c.number : -7)
            << "the number is set for raw data names only";
        if (c.kind == RawDataName::rawData) {
            EXPECT_EQ(rawDataFileName(number), c.name) << "the name and the number read back";
        }
    }
}

class WorkspaceScan : public InWorkspace {};

TEST_F(WorkspaceScan, FindsRawDataFilesInOrderAndTellsOddNames)
{
    // The names are created out of order, and 10 beside 2 tells numeric order from text order,
    // which would put RawData10.csv first.
    for (const char* name : {"RawData10.csv", "RawData2.csv", "RawData1.csv", "RawData032.csv", "RawData.csv",
                             "powerData.csv", "notes.txt", "RawData2147483648.csv"}) {
        writeFile(ws.raw / name, "");
    }
    fs::create_directory(ws.raw / "RawData3.csv");  // a name is a name, whatever it names
    const fs::path stamped = ws.raw / "RawData10.csv";
    // The first entry is the access time, left as it is; the second sets the modification time to
    // 1700000000 s and 250000000 ns, which is 1700000000250 in milliseconds.
    const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 250000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, stamped.c_str(), times, 0), 0);

    RawDataScan scan;
    ASSERT_EQ(scanRawDataDirectory(ws.raw.c_str(), scan), 0);
    // The 3 comes from the directory made above. The odd names are sorted as text, where '.' comes
    // before '0' and '0' before '2'; powerData.csv and notes.txt appear in neither list.
    EXPECT_EQ(scan.numbers, (std::vector<int32_t>{1, 2, 3, 10}));
    EXPECT_EQ(scan.oddNames, (std::vector<std::string>{"RawData.csv", "RawData032.csv", "RawData2147483648.csv"}));
    EXPECT_TRUE(scan.modifiedMs.empty()) << "the times are looked up only when asked for";

    ASSERT_EQ(scanRawDataDirectory(ws.raw.c_str(), scan, true), 0);
    // The times run parallel to the numbers: index 3 is RawData10.csv with its fixed stamp, and
    // index 0 is RawData1.csv, written a moment ago and therefore later.
    ASSERT_EQ(scan.modifiedMs.size(), 4U);
    EXPECT_EQ(scan.modifiedMs[3], 1700000000250);
    EXPECT_GT(scan.modifiedMs[0], 1700000000250);
}

TEST_F(WorkspaceScan, UnreadableDirectoryGivesItsError)
{
    RawDataScan scan;
    // A number left from an earlier use must be gone even when the directory cannot be opened, or
    // a caller could take it for a file that was found.
    scan.numbers = {4};
    EXPECT_EQ(scanRawDataDirectory((ws.root / "missing").c_str(), scan), ENOENT);
    EXPECT_TRUE(scan.numbers.empty()) << "the scan starts empty";
    writeFile(ws.raw / "RawData1.csv", "");
    EXPECT_EQ(scanRawDataDirectory((ws.raw / "RawData1.csv").c_str(), scan), ENOTDIR);
}

// A child process that takes the workspace's lock from ws.work and tells
// through `told` whether it got it (1 byte: 'y' or 'n'), then holds it until
// the write end of `release` is closed. Returns its pid.
pid_t lockInChild(const Workspace& ws, int told, const int release[2])
{
    const pid_t child = fork();
    if (child == 0) {
        // The child inherits a copy of the write end, and a pipe reports its end only when every
        // copy is closed. Kept open, this one would leave the child waiting on itself in the read
        // below.
        close(release[1]);
        // lockWorkspace takes no path and works from the current directory. Changing it in the
        // child leaves the test process where it was.
        if (chdir(ws.work.c_str()) != 0) {
            // _exit skips the exit handlers and the buffered output copied from the test process.
            // The 126 makes the check in letGo fail.
            _exit(126);
        }
        const char got = lockWorkspace() ? 'y' : 'n';
        if (write(told, &got, 1) != 1) {
            _exit(126);
        }
        char ignored = 0;
        // Nothing is written to this pipe, so the read blocks until the parent closes its end and
        // then returns 0. A child that was refused the lock waits here too, so letGo ends both
        // kinds alike.
        while (read(release[0], &ignored, 1) > 0) {
        }
        _exit(0);
    }
    return child;
}

struct LockHolder {
    pid_t pid = -1;
    int release = -1;  // closing it lets the child end
    char got = 0;      // 'y' when the child took the lock
};

// Returns once the child has tried the lock, so the caller can probe at once without sleeping. A
// later child inherits the release ends of earlier holders that are still open, so holders must be
// let go newest first: otherwise the older child never sees its pipe end and letGo waits forever.
LockHolder holdLock(const Workspace& ws)
{
    int told[2];
    int release[2];
    LockHolder holder;
    if (pipe(told) != 0 || pipe(release) != 0) {
        ADD_FAILURE() << "pipe";
        return holder;
    }
    holder.pid = lockInChild(ws, told[1], release);
    // With the parent's copy closed, a child that dies before answering ends the pipe, and the
    // read below returns 0 instead of blocking.
    close(told[1]);
    close(release[0]);
    holder.release = release[1];
    if (read(told[0], &holder.got, 1) != 1) {
        ADD_FAILURE() << "the child said nothing";
    }
    close(told[0]);
    return holder;
}

void letGo(LockHolder& holder)
{
    close(holder.release);
    int status = 0;
    // Waiting for the child to be gone, not just told to end, means its lock is released before
    // the caller's next probe.
    waitpid(holder.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(WorkspaceLock, SecondHolderIsRefusedAndProbesSeeTheFirst)
{
    Workspace ws;
    EXPECT_EQ(probeWorkspace(ws.raw.c_str()), WorkspaceProbe::free);
    LockHolder first = holdLock(ws);
    EXPECT_EQ(first.got, 'y');
    EXPECT_EQ(probeWorkspace(ws.raw.c_str()), WorkspaceProbe::held);
    // A probe closes its descriptor: the run's lock stays.
    EXPECT_EQ(probeWorkspace(ws.raw.c_str()), WorkspaceProbe::held);
    LockHolder second = holdLock(ws);
    EXPECT_EQ(second.got, 'n');
    letGo(second);
    // The end of the refused process must not release the lock of the first one.
    EXPECT_EQ(probeWorkspace(ws.raw.c_str()), WorkspaceProbe::held);
    letGo(first);
    EXPECT_EQ(probeWorkspace(ws.raw.c_str()), WorkspaceProbe::free);
    LockHolder third = holdLock(ws);
    EXPECT_EQ(third.got, 'y') << "the lock ends with the process that held it";
    letGo(third);
    // A directory that cannot be probed is told apart from a free one.
    EXPECT_EQ(probeWorkspace((ws.root / "missing").c_str()), WorkspaceProbe::unknown);
}

TEST(WorkspaceLock, RunIsHeldWhileItRecords)
{
    Workspace ws;
    LiveRun run = startLive(ws);
    feed(run, testStream(10));
    // The run takes the lock in its own time, so the probe is repeated until it sees it. The input
    // is still open here, which keeps the run going.
    ASSERT_TRUE(eventually([&] { return probeWorkspace(ws.raw.c_str()) == WorkspaceProbe::held; }));
    endInput(run);
    const RunResult result = finish(run);
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(probeWorkspace(ws.raw.c_str()), WorkspaceProbe::free);
}

TEST(WorkspaceLock, RunsBesideProbesInATightLoopAreNeverRefused)
{
    Workspace ws;
    std::atomic<bool> probing{true};
    std::atomic<long> probes{0};
    // A run that starts while a probe is looking must still get the lock. The thread probes
    // without a pause, so that the 50 starts below have many chances to meet one.
    std::thread prober([&] {
        while (probing.load()) {
            probeWorkspace(ws.raw.c_str());
            ++probes;
        }
    });
    const std::string stream = testStream(3);
    for (int run = 0; run < 50; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const RunResult result = runPipeline(ws, stream);
        ASSERT_EQ(result.status, 0);
        ASSERT_EQ(result.errors, "");
    }
    probing.store(false);
    prober.join();
    // More probes than runs shows that the thread was really at work, without which the passing
    // runs would prove little.
    EXPECT_GT(probes.load(), 50) << "the probes ran beside the runs";
}

}  // namespace

TEST(WorkspaceLock, TheRunLeavesItsMarkAndTellsTheFileItWrites)
{
    Workspace ws;
    RunMark mark;
    EXPECT_FALSE(readRunMark(ws.raw.c_str(), mark)) << "no run yet";
    // Read before the lock is taken, so that the mark's start must fall between this time and the
    // one read after it.
    const int64_t before = millis();
    WorkspaceHold hold;
    ASSERT_TRUE(lockWorkspaceAt(ws.raw.c_str(), hold));
    ASSERT_TRUE(readRunMark(ws.raw.c_str(), mark));
    EXPECT_GE(mark.startedMs, before);
    EXPECT_LE(mark.startedMs, millis());
    EXPECT_EQ(mark.pid, getpid());

    const struct {
        const char* name;
        int32_t told;  // 0: none told yet
        int32_t seen;
    } cases[] = {
        {"before the first file", 0, 0},
        {"the first file", 1, 1},
        {"the next one", 2, 2},
        {"the highest number", lastRawDataNumber, lastRawDataNumber},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.told != 0) {
            tellRawDataFile(hold, c.told);
        }
        // Starting from -1 shows that the probe itself stores the 0 that stands for no file told
        // yet.
        int32_t writing = -1;
        // The probe comes from the very process that holds the lock, and must still find it held.
        EXPECT_EQ(probeWorkspace(ws.raw.c_str(), &writing), WorkspaceProbe::held);
        EXPECT_EQ(writing, c.seen);
    }
    // The lock goes with this descriptor, while the process lives on.
    close(hold.dir);
    EXPECT_EQ(probeWorkspace(ws.raw.c_str()), WorkspaceProbe::free);

    // A mark being written, or one no run wrote, is no mark.
    for (const char* text : {"", "1700000000000 12", "1700000000000\n", "x 1\n", "1700000000000 12 3\n", "1 2\n\n"}) {
        SCOPED_TRACE(text);
        // The texts fail in different ways: empty, no newline, one number only, a letter for a
        // number, a third number, a second newline.
        writeFile(ws.raw / runMarkName, text);
        // The sevens must survive, since a failed read leaves the caller's mark untouched.
        RunMark read{7, 7};
        EXPECT_FALSE(readRunMark(ws.raw.c_str(), read));
        EXPECT_EQ(read, (RunMark{7, 7}));
    }

    // Each run of the pipeline leaves its own.
    RunMark first;
    ASSERT_EQ(runPipeline(ws, testStream(3)).status, 0);
    // The mark is still readable after its run has ended, and it has replaced the malformed text
    // left by the loop above.
    ASSERT_TRUE(readRunMark(ws.raw.c_str(), first));
    RunMark second;
    ASSERT_EQ(runPipeline(ws, testStream(3)).status, 0);
    ASSERT_TRUE(readRunMark(ws.raw.c_str(), second));
    EXPECT_NE(first, second);
}
