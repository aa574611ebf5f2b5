// Arbitrary bytes as the raw data files of an export, through the row reader:
// the first byte says where the bytes split into RawData1.csv and
// RawData2.csv. Every row handed out must be exactly a line of nine decimal
// fields whose value is within 32 bits (the timestamp) or 24 bits (the
// channels); a line is refused exactly when it is not; reading stops at the
// first refused line, and only the last line of the last file may go without
// its newline.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzSupport.hpp"
#include "rawRowReader.hpp"
#include "reference.hpp"
#include "workspace.hpp"

namespace {

using namespace fuzz_support;

// The independent reading of one line, its newline left out.
bool wellFormed(const std::string& line, ExportRow& row)
{
    const auto fields = testing_support::splitFields(line);
    if (fields.size() != 9) {
        return false;
    }
    for (size_t k = 0; k < 9; ++k) {
        const std::string& f = fields[k];
        size_t i = !f.empty() && f[0] == '-' ? 1 : 0;
        if (i == f.size() || f.size() > 11) {
            return false;
        }
        int64_t value = 0;
        for (; i < f.size(); ++i) {
            if (f[i] < '0' || f[i] > '9') {
                return false;
            }
            value = value * 10 + (f[i] - '0');
        }
        value = f[0] == '-' ? -value : value;
        const int64_t bound = k == 0 ? (int64_t{1} << 31) : (int64_t{1} << 23);
        if (value < -bound || value >= bound) {
            return false;
        }
        if (k == 0) {
            row.stamp = static_cast<int32_t>(value);
        } else {
            row.samples[k - 1] = static_cast<int32_t>(value);
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t split = std::min<size_t>(size_t{data[0]} * 4, bytes.size());
    const std::string files[2] = {bytes.substr(0, split), bytes.substr(split)};
    const std::string& dir = scratchDir();
    for (int f = 0; f < 2; ++f) {
        writeBytes(rawDataFilePath(dir, f + 1), files[f].data(), files[f].size());
    }

    RawRowReader reader;
    check(openRawRows(reader, dir) == 0, "RawData1.csv opens");
    for (int f = 0; f < 2; ++f) {
        const std::string& text = files[f];
        size_t pos = 0;
        while (pos < text.size()) {
            const size_t newline = text.find('\n', pos);
            const bool terminated = newline != std::string::npos;
            const std::string line = text.substr(pos, terminated ? newline - pos : std::string::npos);
            pos = terminated ? newline + 1 : text.size();
            ExportRow got{};
            ExportRow want{};
            int err = 0;
            const RowResult result = readRawRow(reader, got, err);
            if (!terminated) {
                check(result == (f == 1 ? RowResult::unterminated : RowResult::malformed), "a line without newline");
                if (f == 1) {
                    check(readRawRow(reader, got, err) == RowResult::end, "nothing after the cut line");
                }
                closeRawRows(reader);
                return 0;
            }
            if (!wellFormed(line, want)) {
                check(result == RowResult::malformed, "a bad line is refused");
                closeRawRows(reader);
                return 0;
            }
            check(result == RowResult::row, "a good line is a row");
            check(got.stamp == want.stamp, "timestamp");
            for (size_t c = 0; c < 8; ++c) {
                check(got.samples[c] == want.samples[c], "channel value");
            }
        }
    }
    int err = 0;
    ExportRow row{};
    check(readRawRow(reader, row, err) == RowResult::end, "the end after the last row");
    closeRawRows(reader);
    return 0;
}
