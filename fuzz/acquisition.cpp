// Arbitrary bytes as the sensor stream, through the acquisition worker into
// raw data files: the files must hold only whole rows of 9 fields whose
// channel values decode from the bytes, one row per complete frame, 500 to a
// finished file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "failure.hpp"
#include "freshRun.hpp"
#include "fuzzSupport.hpp"
#include "reference.hpp"
#include "scratchWorkspace.hpp"
#include "sharedState.hpp"
#include "simulateFlux.hpp"
#include "stdinFile.hpp"

namespace {

using namespace fuzz_support;
using namespace testing_support;

// Accepts an optional minus and digits without leading zeros: "-" and "007" are refused, "0"
// passes. The limit of 11 characters is the length of -2147483648, and it keeps std::stoll below
// from overflowing.
bool isDecimal(const std::string& field)
{
    size_t i = field.size() > 1 && field[0] == '-' ? 1 : 0;
    if (i == field.size() || (field[i] == '0' && field.size() > i + 1)) {
        return false;
    }
    for (; i < field.size(); ++i) {
        if (field[i] < '0' || field[i] > '9') {
            return false;
        }
    }
    return field.size() <= 11;
}

const Workspace& workspace()
{
    static const Workspace ws;
    static const bool entered = [] {
        std::filesystem::current_path(ws.work);
        return true;
    }();
    (void)entered;
    return ws;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Workspace& ws = workspace();
    // Files left by the previous input would be read as this one's, so the directory starts empty
    // each time.
    std::filesystem::remove_all(ws.raw);
    std::filesystem::create_directory(ws.raw);
    const std::string input = (ws.root / "stream.bin").string();
    writeBytes(input, data, size);
    check(pointStdinAt(input.c_str()), "stdin reopened");
    resetSharedState();
    threadSimulateFlux(nullptr);
    check(!pipelineFailed.load(), "nothing reported");

    const auto frames = decodeStream(std::string(reinterpret_cast<const char*>(data), size));
    // cptFile numbers the file being filled, so it is one past the finished ones: no frames give
    // 1, 500 give 2 and 1,234 give 3.
    check(cptFile == static_cast<int32_t>(frames.size() / 500) + 1, "one file per 500 frames");
    std::string content;
    for (int f = 1; f <= cptFile; ++f) {
        const std::string file = readBytes(ws.rawFile(f).string());
        // With 1,234 frames the files hold 500, 500 and 234 rows, the last count being cptData.
        check(static_cast<int>(splitLines(file).size()) == (f < cptFile ? 500 : cptData), "rows per file");
        content += file;
    }
    check(content.empty() || content.back() == '\n', "the files end with whole rows");
    const auto rows = splitLines(content);
    check(rows.size() == frames.size(), "a row for every frame");
    for (size_t r = 0; r < rows.size(); ++r) {
        const auto fields = splitFields(rows[r]);
        check(fields.size() == 9, "9 fields a row");
        check(isDecimal(fields[0]), "the timestamp is a decimal number");
        const long long stamp = std::stoll(fields[0]);
        // Eleven characters can still exceed 32 bits, as 99999999999 does, so the range is checked
        // on the wider type.
        check(stamp >= INT32_MIN && stamp <= INT32_MAX, "the timestamp is a 32-bit number");
        for (size_t c = 0; c < 8; ++c) {
            // Field 0 is the timestamp, so channel c is in field c + 1. Comparing text also
            // catches a right value written in another form.
            check(fields[c + 1] == std::to_string(frames[r][c]), "channel values decode from the frame");
        }
    }
    return 0;
}
