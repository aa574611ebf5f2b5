// Allocation failures, injected: this test binary is linked with the
// allocation calls of the pipeline's code wrapped (-Wl,--wrap=...), so a
// test can make the n-th allocation fail and count what is still held
// afterwards, as a fault simulator does. The clean-up branches of the block
// allocation, the loader and the name building run here.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "failure.hpp"
#include "failureFlag.hpp"
#include "getArray.hpp"
#include "runFixtures.hpp"
#include "sharedState.hpp"
#include "simulateFlux.hpp"
#include "testSupport.hpp"

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t size);
void __real_free(void* p);
}

namespace {

// While `tracking`, allocations are counted, the one numbered `failAt` (from
// 0) fails, and `held` counts what is allocated and not yet released.
bool tracking = false;
long failAt = -1;
long calls = 0;
long held = 0;

bool failsNow()
{
    if (!tracking) {
        return false;
    }
    return calls++ == failAt;
}

// Runs `body` with allocation number `n` failing; returns what it left held.
template <typename Body>
long withFailure(long n, Body body)
{
    calls = 0;
    held = 0;
    failAt = n;
    tracking = true;
    body();
    tracking = false;
    return held;
}

}  // namespace

extern "C" {
void* __wrap_malloc(size_t size)
{
    if (failsNow()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = __real_malloc(size);
    held += static_cast<long>(tracking && p != nullptr);
    return p;
}

void* __wrap_calloc(size_t count, size_t size)
{
    if (failsNow()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = __real_calloc(count, size);
    held += static_cast<long>(tracking && p != nullptr);
    return p;
}

void* __wrap_realloc(void* old, size_t size)
{
    if (failsNow()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = __real_realloc(old, size);
    held += static_cast<long>(tracking && old == nullptr && p != nullptr);
    return p;
}

void __wrap_free(void* p)
{
    held -= static_cast<long>(tracking && p != nullptr);
    __real_free(p);
}
}

namespace {

using namespace testing_support;

TEST(AllocationFailures, NewArrayReleasesWhatItHadWhenAnyAllocationFails)
{
    // The table, then five rows: each of the six can fail.
    for (long n = 0; n <= 6; ++n) {
        SCOPED_TRACE(n);
        RawDataArray a = nullptr;
        const long left = withFailure(n, [&] {
            a = get(5, 9);
            if (n == 6) {
                EXPECT_NE(a, nullptr);
                freeArray(a, 5);
            }
        });
        EXPECT_EQ(a == nullptr, n < 6);
        EXPECT_EQ(left, 0);
    }
}

TEST(AllocationFailures, NameThatCannotBeMadeLeavesNothing)
{
    cptFile = 42;
    for (long n = 0; n <= 1; ++n) {
        SCOPED_TRACE(n);
        char* name = nullptr;
        const long left = withFailure(n, [&] {
            name = createNewRawDataFileName();
            std::free(name);
        });
        EXPECT_EQ(name == nullptr, n < 1);
        EXPECT_EQ(left, 0);
    }
    cptFile = 1;
}

class AllocationFailuresInWorkspace : public InWorkspace {};

TEST_F(AllocationFailuresInWorkspace, LoadThatRunsOutOfMemoryIsReported)
{
    // The table, then four rows; a line longer than the buffer kept for the
    // loads then takes a larger one from the heap.
    std::string content;
    for (int r = 0; r < 4; ++r) {
        content += std::to_string(r + 1) + ",1,2" + (r == 3 ? std::string(70000, ' ') : "") + "\n";
    }
    writeFile("block.csv", content);
    for (const long n : {0L, 3L, 5L}) {
        SCOPED_TRACE(n);
        // A name of its own each time: a file is reported once in a row.
        const std::string name = "block" + std::to_string(n) + ".csv";
        std::filesystem::copy_file("block.csv", name);
        RawDataArray a = nullptr;
        long left = -1;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(setsFailureFlag([&] { left = withFailure(n, [&] { a = getRawDataArray(name.c_str(), 4, 3); }); }));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "sensor-pipeline: cannot load " + name + ": Cannot allocate memory\n");
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(left, 0);
    }
    // Without a failure the long line loads, and nothing stays held.
    RawDataArray a = nullptr;
    long left = -1;
    EXPECT_FALSE(setsFailureFlag([&] {
        left = withFailure(-1, [&] {
            a = getRawDataArray("block.csv", 4, 3);
            freeArray(a, 4);
        });
    }));
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(left, 0);
}

TEST_F(AllocationFailuresInWorkspace, AcquisitionWithoutMemoryForItsFirstNameEnds)
{
    resetSharedState();
    feedStdin(ws, testStream(3));
    testing::internal::CaptureStderr();
    long left = -1;
    EXPECT_TRUE(setsFailureFlag([&] { left = withFailure(0, [] { threadSimulateFlux(nullptr); }); }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sensor-pipeline: cannot create the next raw data file: Cannot allocate memory\n");
    EXPECT_EQ(left, 0);
    EXPECT_FALSE(rawDataWriteFlag.load());
    EXPECT_TRUE(std::filesystem::is_empty(ws.raw));
}

}  // namespace
