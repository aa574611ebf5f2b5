// Arbitrary file contents through getRawDataArray: a block is handed out
// exactly when the file has a whole line for every row, whatever the
// timestamps, each slot holds what an independent reading of the text gives,
// and freeArray releases it (the leak checker would tell otherwise). The first two bytes choose the row count and the
// row length.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzSupport.hpp"
#include "getArray.hpp"
#include "reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace fuzz_support;
    using namespace testing_support;
    if (size < 2) {
        return 0;
    }
    const int32_t rowCount = data[0] % 12;
    const int32_t rowLength = data[1] % 12;
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::string path = scratchDir() + "/block.csv";
    writeBytes(path, text.data(), text.size());

    std::vector<std::vector<int64_t>> expected(static_cast<size_t>(rowCount),
                                               std::vector<int64_t>(static_cast<size_t>(rowLength), 0));
    size_t pos = 0;
    int32_t wholeLines = 0;
    for (int32_t r = 0; r < rowCount && pos < text.size(); ++r) {
        size_t newline = text.find('\n', pos);
        wholeLines += static_cast<int32_t>(newline != std::string::npos);
        const size_t end = newline == std::string::npos ? text.size() : newline + 1;
        const std::string line = text.substr(pos, end - pos);
        pos = end;
        size_t start = 0;
        for (int32_t k = 0; k < rowLength; ++k) {
            const size_t comma = line.find(',', start);
            expected[static_cast<size_t>(r)][static_cast<size_t>(k)] =
                atoiReference(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    const bool complete = wholeLines == rowCount;

    RawDataArray block = getRawDataArray(path.c_str(), rowCount, rowLength);
    check((block != nullptr) == complete, "handed out exactly when complete");
    if (block != nullptr) {
        for (int32_t r = 0; r < rowCount; ++r) {
            for (int32_t k = 0; k < rowLength; ++k) {
                check(block[r][k] == expected[static_cast<size_t>(r)][static_cast<size_t>(k)], "slot values");
            }
        }
        freeArray(block, rowCount);
    }
    return 0;
}
