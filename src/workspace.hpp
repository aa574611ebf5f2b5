// The workspace's facts, in one home for the pipeline and every tool: where
// the raw data files go and how they are named, the result files, the scan
// of the raw data directory, the lock a run holds on it, the mark it leaves
// there and the probe that tells whether a run holds it and which file it
// writes. What the files hold is fileFormats'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fileFormats.hpp"

// The raw data directory, relative to the working directory of a run.
inline constexpr char rawDataDirectory[] = "../RawDataFiles";

// The result files, in the working directory of a run.
inline constexpr char powerFileName[] = "powerData.csv";
inline constexpr char averageFileName[] = "averageData.csv";

// A raw data file name is this prefix, a number and this suffix.
inline constexpr char rawDataNamePrefix[] = "RawData";
inline constexpr char rawDataNameSuffix[] = ".csv";

// The highest number a raw data file may have: no raw data file follows it.
inline constexpr int32_t lastRawDataNumber = INT32_MAX;

// Room for a raw data file name, and for its path in rawDataDirectory, with
// the terminating zero, whatever the number (its sign included: 11
// characters at most).
inline constexpr size_t rawDataFileNameRoom = sizeof rawDataNamePrefix - 1 + 11 + sizeof rawDataNameSuffix;
inline constexpr size_t rawDataPathRoom = sizeof rawDataDirectory + rawDataFileNameRoom;

// "RawData<n>.csv", n in decimal as "%d" writes it (raw data files are
// numbered from 1 to 2147483647).
std::string rawDataFileName(int32_t n);

// Writes "RawData<n>.csv" and a terminating zero into `name`, which has room
// for rawDataFileNameRoom bytes. Returns its length. This function can't fail.
size_t formatRawDataFileName(int32_t n, char* name);

// Writes "../RawDataFiles/RawData<n>.csv" and a terminating zero into
// `path`, which has room for rawDataPathRoom bytes: the file a run writes.
// Returns its length. This function can't fail.
size_t formatRawDataPath(int32_t n, char* path);

// "<directory>/RawData<n>.csv".
std::string rawDataFilePath(std::string_view directory, int32_t n);

enum class RawDataName {
    rawData,  // "RawData<n>.csv" with n from 1 to 2147483647 written plainly
    odd,      // starts with "RawData" and ends in ".csv", but is not a raw data name
    other,    // any other name
};

// Reads a file name. A raw data name is "RawData", then the decimal digits
// of a number from 1 to 2147483647 without a leading zero, then ".csv";
// `number` is then set, and left as it was otherwise. Names such as
// "RawData032.csv", "RawData-1.csv", "RawData2147483648.csv", "RawData.csv"
// or "RawData 1.csv" are odd.
RawDataName parseRawDataFileName(std::string_view name, int32_t& number);

struct RawDataScan {
    std::vector<int32_t> numbers;  // the raw data files found, in increasing order
    // The modification time of each of `numbers`, in milliseconds since the
    // epoch, when asked for; -1 for a file that vanished or cannot be looked up.
    std::vector<int64_t> modifiedMs;
    std::vector<std::string> oddNames;  // the odd names found, in byte order
};

// Lists the raw data files of `directory` into `scan` (emptied first), with
// their modification times when `withModificationTimes` (one fstatat per
// file). Returns 0, or the error that prevented reading the directory (the
// scan then holds what was read before it).
int scanRawDataDirectory(const char* directory, RawDataScan& scan, bool withModificationTimes = false);

// What a run leaves in the raw data directory when it takes it, so that a
// monitor tells one run from the next by the run itself, not by the times of
// the files: "<start> <pid>\n", the wall clock in milliseconds when the run
// took the directory and its process id. The next run replaces it.
inline constexpr char runMarkName[] = "run.txt";

struct RunMark {
    int64_t startedMs = 0;
    int64_t pid = 0;
    friend bool operator==(const RunMark&, const RunMark&) = default;
};

// A run's hold on a raw data directory: the descriptor that holds its locks
// (-1 when the directory could not be opened; closing it ends the hold) and
// the raw data file last told to probes.
struct WorkspaceHold {
    int dir = -1;
    int32_t told = 0;
};

// One run per workspace: takes `rawDataDir` for this run into `hold`, before
// the run creates, empties or appends to any file, and leaves the run's mark
// there. False, with "<program>: cannot use <rawDataDir>: another run is
// using it" on standard error, when another run holds it; it never waits.
// True when taken; also when the directory cannot be opened (the run then
// fails later, with the reason, as it would have) and when the file system
// refuses locks (one line on standard error says so). A mark that cannot be
// written is left out silently: only monitors lose by it, and the raw data
// files beside it fail with their own reason.
bool lockWorkspaceAt(const char* rawDataDir, WorkspaceHold& hold);

// lockWorkspaceAt for rawDataDirectory, held until the process ends, whatever
// ends it.
bool lockWorkspace();

// Tells probes that the run now writes raw data file `n`, just created or
// emptied: monitors read no file past it while the run holds the workspace,
// so that a file left over from an earlier run is never taken for this
// run's. This function can't fail: where locks are refused, probes see no
// file.
void tellRawDataFile(WorkspaceHold& hold, int32_t n);

// tellRawDataFile for the workspace that lockWorkspace took.
void tellRawDataFile(int32_t n);

// Reads the mark of the last run that took `rawDataDir`. False when there is
// none or it is not a whole mark (being written, or not written by a run).
bool readRunMark(const char* rawDataDir, RunMark& mark);

enum class WorkspaceProbe {
    held,     // a run holds the workspace
    free,     // no run holds it
    unknown,  // cannot tell: the directory cannot be opened, or refuses locks
};

// Whether a run holds the workspace whose raw data directory is
// `rawDataDir`, found without taking any lock, so that a run starting at
// the same moment is never refused nor kept waiting. When held and `writing`
// is given, it is set to the raw data file the run last told (0 before any).
WorkspaceProbe probeWorkspace(const char* rawDataDir, int32_t* writing = nullptr);
