// Benchmarks of the pipeline's hot paths and of each worker alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "average.hpp"
#include "fileGestion.hpp"
#include "frameDecoding.hpp"
#include "freshRun.hpp"
#include "getArray.hpp"
#include "power.hpp"
#include "processingWorkers.hpp"
#include "queue.hpp"
#include "scratchWorkspace.hpp"
#include "sharedState.hpp"
#include "simulateFlux.hpp"
#include "stdinFile.hpp"
#include "wallClock.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::Workspace;

// The scratch workspace, the current directory while the benchmarks run.
const Workspace& workspace()
{
    // The two statics are initialized once, in this order, so the workspace is constructed before
    // it becomes the current directory. Later calls only return the reference.
    static const Workspace ws;
    static const bool entered = [] {
        fs::current_path(ws.work);
        return true;
    }();
    (void)entered;
    return ws;
}

void writeFrames(const fs::path& path, int64_t frames, int markerEvery)
{
    // The shell does the redirection, and the single quotes let the path hold spaces. The path
    // itself must not contain a single quote.
    const std::string command = std::string(SENSOR_STREAM_BIN) + " " + std::to_string(frames) + " --marker-every " +
                                std::to_string(markerEvery) + " > '" + path.string() + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cannot run %s\n", command.c_str());
        std::exit(1);
    }
}

// Puts a recorded stream on standard input, where threadSimulateFlux takes its frames from. A run
// consumes its input, so this is called again before each one.
void reopenStdin(const fs::path& path)
{
    if (!testing_support::pointStdinAt(path.c_str())) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// A raw data file of 500 rows as acquisition writes them.
const fs::path& sampleRawFile()
{
    // Built on the first call and kept for the whole process. The worker's file is copied out of
    // the raw data directory because BM_acquisitionWorker deletes that directory, while later
    // benchmarks still need this block.
    static const fs::path path = [] {
        const fs::path stream = workspace().root / "block.bin";
        writeFrames(stream, 500, 1000);
        // The file counter must start again at 1, or the name copied below would not be the file
        // just written.
        testing_support::resetSharedState();
        reopenStdin(stream);
        threadSimulateFlux(nullptr);
        fs::path raw = workspace().root / "block.csv";
        fs::copy_file("../RawDataFiles/RawData1.csv", raw);
        return raw;
    }();
    return path;
}

// Each call parses the file into a new array of 500 rows by 9 columns, the timestamp and eight
// channels. The caller releases it with freeArray and the same row count.
RawDataArray sampleBlock()
{
    return getRawDataArray(sampleRawFile().c_str(), 500, 9);
}

void BM_writeOneRawData(benchmark::State& state)
{
    // The frames decoded from memory, the rows built in memory: no system
    // call is timed.
    const fs::path stream = workspace().root / "frames.bin";
    writeFrames(stream, 100000, 1000);
    std::vector<unsigned char> bytes(fs::file_size(stream));
    FILE* in = std::fopen(stream.c_str(), "rb");
    if (in == nullptr || std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) {
        std::perror(stream.c_str());
        std::exit(1);
    }
    std::fclose(in);
    SensorInput input{};
    // The whole stream is presented as already read: filled equals the size and start is 0.
    input.bytes = bytes.data();
    input.capacity = bytes.size();
    input.filled = bytes.size();
    static char rows[1 << 16];
    RawDataFile out{};
    out.rows = rows;
    out.capacity = sizeof rows;
    // One timestamp serves every row, which keeps the clock call out of the timed loop.
    const int64_t stamp = millis();
    for (auto _ : state) {
        // When less than the longest possible row is left, writing starts again at the front of
        // the 65,536 bytes. The earlier rows are simply overwritten, since nothing reads them.
        if (out.capacity - out.held < maxRawRowBytes) {
            out.held = 0;
        }
        // A false result is taken as the end of the bytes, and reading goes back to the first one.
        // That iteration gives no row but is still counted, about one in 100,001 if each of the
        // 100,000 frames gives a row.
        if (!writeOneRawData(input, out, stamp)) {
            input.start = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items: frames");
}
BENCHMARK(BM_writeOneRawData);

void BM_getRawDataArray(benchmark::State& state)
{
    const char* path = sampleRawFile().c_str();
    for (auto _ : state) {
        RawDataArray a = getRawDataArray(path, 500, 9);
        benchmark::DoNotOptimize(a);
        // Freeing is part of the timed loop, so the figure covers the array's whole life: opening,
        // parsing and release.
        freeArray(a, 500);
    }
    state.SetItemsProcessed(state.iterations() * 500);
    state.SetLabel("items: rows");
}
BENCHMARK(BM_getRawDataArray);

void BM_powerCalculation(benchmark::State& state)
{
    RawDataArray a = sampleBlock();
    double result[8];
    for (auto _ : state) {
        // The sampling interval, 1.0 / 250.0, is 0.004 s, the 4 ms between frames at 250 per
        // second. The block is parsed before the loop, so only the calculation is timed.
        powerCalculation(a, result, 500, 9, 1.0 / 250.0, 0.5);
        benchmark::DoNotOptimize(result);
    }
    freeArray(a, 500);
    state.SetItemsProcessed(state.iterations() * 500);
    state.SetLabel("items: rows");
}
BENCHMARK(BM_powerCalculation);

void BM_averageCalculation(benchmark::State& state)
{
    RawDataArray a = sampleBlock();
    double result[8];
    for (auto _ : state) {
        averageCalculation(a, result, 500, 9);
        benchmark::DoNotOptimize(result);
    }
    freeArray(a, 500);
    state.SetItemsProcessed(state.iterations() * 500);
    state.SetLabel("items: rows");
}
BENCHMARK(BM_averageCalculation);

void BM_writeDataInFile(benchmark::State& state)
{
    const double values[8] = {319963178790.382080, 44995947364.779999, 1124981643545.213623, 9980000000.0,
                              149996711551.569763, 7195486030.689997,  3124998289588.342285, 1799715019.203001};
    const std::string path = (workspace().root / "results.csv").string();
    int64_t lines = 0;
    for (auto _ : state) {
        writeDataInFile(path.c_str(), values, 8);
        // The file is removed after every 10,000 calls with the clock stopped, so its size does
        // not depend on how many iterations the library chooses.
        if (++lines % 10000 == 0) {
            state.PauseTiming();
            fs::remove(path);
            state.ResumeTiming();
        }
    }
    fs::remove(path);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items: lines");
}
BENCHMARK(BM_writeDataInFile);

// Appending N names, either walking from the head each time or from the
// element appended last, as the acquisition worker does.
void appendNames(benchmark::State& state, bool fromHead)
{
    const auto count = static_cast<int32_t>(state.range(0));
    const char name[] = "../RawDataFiles/RawData12345.csv";
    for (auto _ : state) {
        QueueElement* head = queueCreateEmpty();
        QueueElement* last = head;
        for (int32_t i = 0; i < count; ++i) {
            // The length leaves out the terminating null: sizeof name is 33, so 32 is passed.
            queueAddLastQ(fromHead ? head : last, name, sizeof name - 1);
            // Both modes move last forward, so they pay the same for this step and differ only in
            // where the append starts.
            last = queueGetNextE(last);
        }
        state.PauseTiming();
        while (head != nullptr) {
            head = queueNextDelFrst(head);
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetLabel("items: appends");
}

void BM_queueAddLastQ_fromLast(benchmark::State& state)
{
    appendNames(state, false);
}
BENCHMARK(BM_queueAddLastQ_fromLast)->Arg(1000)->Arg(10000)->Arg(40000);

void BM_queueAddLastQ_fromHead(benchmark::State& state)
{
    // The walk for append i passes about i elements: some 500,000 steps in all for 1,000 names,
    // and some 50 million for 10,000.
    appendNames(state, true);
}
// The walk makes the total grow with the square of the count: 40,000 takes
// some 17 s, so the comparison stops at 10,000.
BENCHMARK(BM_queueAddLastQ_fromHead)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

constexpr int64_t workerFrames = 1000000;

// The acquisition worker alone on 1,000,000 frames with a marker every 1,000:
// 2,000 raw data files written and queued.
void BM_acquisitionWorker(benchmark::State& state)
{
    const fs::path stream = workspace().root / "million.bin";
    writeFrames(stream, workerFrames, 1000);
    for (auto _ : state) {
        state.PauseTiming();
        // All preparation runs with the clock stopped. The directory is emptied so that each
        // iteration creates its files anew, and the counters and standard input are put back to
        // their start before the worker runs.
        fs::remove_all("../RawDataFiles");
        fs::create_directory("../RawDataFiles");
        testing_support::resetSharedState();
        reopenStdin(stream);
        state.ResumeTiming();
        threadSimulateFlux(nullptr);
    }
    state.SetItemsProcessed(state.iterations() * workerFrames);
    state.SetLabel("items: frames");
}
// Real time is used because the default, the thread's CPU time, would leave out the time spent
// waiting for the disk.
BENCHMARK(BM_acquisitionWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

// The processing worker alone on the 2,000 files the acquisition benchmark
// left, every name already queued and acquisition over.
void BM_processingWorker(benchmark::State& state)
{
    const int32_t files = workerFrames / 500;
    // The last file, 1,000,000 / 500 = 2,000, stands for the whole set. When it is absent, for
    // instance because a filter skipped the acquisition benchmark, the worker makes the files
    // here, untimed.
    if (!fs::exists("../RawDataFiles/RawData2000.csv")) {
        const fs::path stream = workspace().root / "million.bin";
        writeFrames(stream, workerFrames, 1000);
        testing_support::resetSharedState();
        reopenStdin(stream);
        threadSimulateFlux(nullptr);
    }
    for (auto _ : state) {
        state.PauseTiming();
        testing_support::resetSharedState();
        for (int32_t f = 1; f <= files; ++f) {
            // createNewRawDataFileName takes no argument and builds the name from cptFile, so the
            // counter is set before each call. The caller frees the name it returns.
            cptFile = f;
            char* name = createNewRawDataFileName();
            queueAddLastQ(firstRawDataQueue, name, static_cast<int32_t>(std::strlen(name)));
            std::free(name);
        }
        // Nothing else runs here to lower this flag. It must be down before the worker starts, so
        // that the worker can finish when the names run out instead of waiting for more.
        rawDataWriteFlag = false;
        fs::remove("powerData.csv");
        fs::remove("averageData.csv");
        state.ResumeTiming();
        threadCalculBoth(nullptr);
    }
    state.SetItemsProcessed(state.iterations() * workerFrames);
    state.SetLabel("items: frames");
}
BENCHMARK(BM_processingWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Benchmarks run in the order they are registered, which is why the acquisition benchmark's files
// are there for the processing one.
BENCHMARK_MAIN();
