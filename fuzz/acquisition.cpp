// Arbitrary bytes as the sensor stream, through writeOneRawData into a raw
// data file: the file must hold only whole rows of 9 fields whose channel
// values decode from the bytes, one row per complete frame.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzSupport.hpp"
#include "main.hpp"
#include "simulateFlux.hpp"

namespace {

using namespace fuzz_support;

constexpr char marker[] = "#################\n";

// The frames the stream carries, decoded independently of the program.
std::vector<std::vector<int32_t>> expectedFrames(const uint8_t* data, size_t size)
{
    std::vector<std::vector<int32_t>> frames;
    size_t pos = 0;
    while (size - pos >= 26) {
        uint8_t frame[26];
        std::memcpy(frame, data + pos, 26);
        pos += 26;
        if (std::memcmp(frame, marker, 18) == 0) {
            if (size - pos < 18) {
                break;
            }
            std::memmove(frame, frame + 18, 8);
            std::memcpy(frame + 8, data + pos, 18);
            pos += 18;
        }
        std::vector<int32_t> samples;
        for (int c = 1; c <= 8; ++c) {
            const auto* sample = frame + static_cast<ptrdiff_t>(3 * c - 2);
            const int32_t u = (sample[0] << 16) | (sample[1] << 8) | sample[2];
            samples.push_back(u < (1 << 23) ? u : u - (1 << 24));
        }
        frames.push_back(samples);
    }
    return frames;
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = scratchDir() + "/stream.bin";
    const std::string output = scratchDir() + "/RawData.csv";
    writeBytes(input, data, size);
    check(std::freopen(input.c_str(), "rb", stdin) != nullptr, "stdin reopened");
    FILE* out = std::fopen(output.c_str(), "w+");
    check(out != nullptr, "raw data file created");
    cptData = 0;
    while (writeOneRawData(out)) {
    }
    check(std::fclose(out) == 0, "raw data file closed");

    const auto frames = expectedFrames(data, size);
    check(cptData == static_cast<int32_t>(frames.size()), "one counted row per frame");
    const std::string content = readBytes(output);
    check(content.empty() || content.back() == '\n', "the file ends with a whole row");
    size_t pos = 0;
    for (const auto& samples : frames) {
        const size_t newline = content.find('\n', pos);
        check(newline != std::string::npos, "a row for every frame");
        const std::string row = content.substr(pos, newline - pos);
        pos = newline + 1;
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t comma = row.find(','); comma != std::string::npos; comma = row.find(',', start)) {
            fields.push_back(row.substr(start, comma - start));
            start = comma + 1;
        }
        fields.push_back(row.substr(start));
        check(fields.size() == 9, "9 fields a row");
        check(isDecimal(fields[0]), "the timestamp is a decimal number");
        const long long stamp = std::stoll(fields[0]);
        check(stamp >= INT32_MIN && stamp <= INT32_MAX, "the timestamp is a 32-bit number");
        for (int c = 0; c < 8; ++c) {
            check(fields[static_cast<size_t>(c) + 1] == std::to_string(samples[static_cast<size_t>(c)]),
                  "channel values decode from the frame");
        }
    }
    check(pos == content.size(), "no bytes after the last row");
    return 0;
}
