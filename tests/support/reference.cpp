// Independent readings of what the pipeline reads and writes, shared by the
// tests, the fuzz targets and the benchmarks: the test streams and their
// decoding, the fields of a row, the atoi-with-bounds value of a field, and
// the result lines of a block computed here as written down, not as the
// program computes them.
#include "reference.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace fs = std::filesystem;

// Channel c takes bytes 3c-2 to 3c, high byte first: channel 1 is bytes 1 to 3, channel 8 bytes 22
// to 24. Bytes 0 and 25 are not read. Values from 2^23 up are negative in 24-bit two's complement,
// so FF FF FF gives 16777215 - 16777216 = -1.
Samples decodeFrame(const unsigned char* frame)
{
    Samples s{};
    for (int c = 1; c <= 8; ++c) {
        const unsigned char* p = frame + 3 * c - 2;
        const int32_t u = (p[0] << 16) | (p[1] << 8) | p[2];
        s[static_cast<size_t>(c - 1)] = u < (1 << 23) ? u : u - (1 << 24);
    }
    return s;
}

// The inverse of decodeFrame for samples in the signed 24-bit range; the mask drops higher bits,
// so -1 becomes FF FF FF. `edge` survives only in bytes 0 and 25, as the loop overwrites the rest.
std::string encodeFrame(const Samples& samples, unsigned char edge)
{
    std::string frame(26, static_cast<char>(edge));
    for (int c = 1; c <= 8; ++c) {
        const auto u = static_cast<uint32_t>(samples[c - 1]) & 0xFFFFFFU;
        frame[3 * c - 2] = static_cast<char>(u >> 16);
        frame[3 * c - 1] = static_cast<char>((u >> 8) & 0xFF);
        frame[3 * c] = static_cast<char>(u & 0xFF);
    }
    return frame;
}

// Depends on `i` alone, so a stream and its expected frames can be built separately. Frame 1,
// channel 0 gives 977 - 8388608 = -8387631. `i` must not be negative, or the remainder is negative
// too and leaves the range. The 64-bit product matters from about frame 38,000, where the steepest
// slope would overflow 32 bits.
Samples testSamples(int i)
{
    Samples s{};
    for (int c = 0; c < 8; ++c) {
        // A different slope per channel, wrapped into the 24-bit range.
        const int64_t v = (static_cast<int64_t>(i) * (977 + 7919 * c) + 131 * c) % (1 << 24);
        s[c] = static_cast<int32_t>(v - (1 << 23));
    }
    return s;
}

// Numbers its frames from `first`, so a stream of 3 from 0 followed by one of 2 from 3 equals a
// stream of 5 from 0.
std::string testStream(int count, int first)
{
    std::string bytes;
    bytes.reserve(static_cast<size_t>(count) * 26);
    for (int i = first; i < first + count; ++i) {
        bytes += encodeFrame(testSamples(i));
    }
    return bytes;
}

std::vector<Samples> testFrames(int count)
{
    std::vector<Samples> frames;
    for (int i = 0; i < count; ++i) {
        frames.push_back(testSamples(i));
    }
    return frames;
}

// Walks the bytes in units of 26. With 10 stray bytes before a marker and its frame, the marker is
// found at offset 10, the stray bytes are dropped, and the frame becomes row 0. `realignedAt` is
// appended to, not cleared, so it should come in empty. Fewer than 26 bytes at the end are
// ignored.
std::vector<Samples> decodeStream(const std::string& bytes, bool* markerCut, std::vector<size_t>* realignedAt)
{
    if (markerCut != nullptr) {
        *markerCut = false;
    }
    std::vector<Samples> frames;
    size_t pos = 0;
    while (bytes.size() - pos >= 26) {
        std::string frame = bytes.substr(pos, 26);
        if (frame.compare(0, 18, syncMarker) != 0) {
            // The first whole marker that starts inside the unit, if any.
            size_t offset = 1;
            while (offset < 26 && bytes.compare(pos + offset, 18, syncMarker) != 0) {
                ++offset;
            }
            if (offset < 26) {
                if (realignedAt != nullptr) {
                    // The count so far is the zero-based index of the row that the marker's frame
                    // will become.
                    realignedAt->push_back(frames.size());
                }
                pos += offset;
                continue;
            }
        }
        pos += 26;
        if (frame.compare(0, 18, syncMarker) == 0) {
            if (bytes.size() - pos < 18) {
                if (markerCut != nullptr) {
                    *markerCut = true;
                }
                break;
            }
            // The unit held the 18-byte marker and the first 8 bytes of its frame; the other 18
            // follow.
            frame = frame.substr(18) + bytes.substr(pos, 18);
            pos += 18;
        }
        frames.push_back(decodeFrame(reinterpret_cast<const unsigned char*>(frame.data())));
    }
    // A realignment on a marker whose frame never came names no row.
    if (realignedAt != nullptr && !realignedAt->empty() && realignedAt->back() == frames.size()) {
        realignedAt->pop_back();
    }
    return frames;
}

// Gives one message per file, for its first realignment. Rows must ascend, as only the last file
// told is remembered. Index 1234 is row 235 of file 3.
std::string realignmentMessages(const std::vector<size_t>& realignedAt)
{
    std::string text;
    size_t toldFile = 0;
    for (const size_t row : realignedAt) {
        const size_t file = row / 500 + 1;
        if (file != toldFile) {
            text += "sensor-pipeline: realigned on a sync marker at row " + std::to_string(row % 500 + 1) +
                    " of ../RawDataFiles/RawData" + std::to_string(file) + ".csv\n";
            toldFile = file;
        }
    }
    return text;
}

// Only whole blocks of 500 give a line: 1234 frames make two, and fewer than 500 make an empty
// text.
std::string expectedResultLines(const std::vector<Samples>& frames, bool powerLines)
{
    std::string text;
    for (size_t first = 0; first + 500 <= frames.size(); first += 500) {
        const std::vector<Samples> block(frames.begin() + static_cast<std::ptrdiff_t>(first),
                                         frames.begin() + static_cast<std::ptrdiff_t>(first + 500));
        text += resultLine(powerLines ? expectedPower(block) : expectedAverage(block));
    }
    return text;
}

std::string resultLine(const std::vector<double>& values)
{
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) {
        // The longest double in %f takes 317 characters: a sign, 309 digits, the point and 6
        // decimals.
        char text[400];
        std::snprintf(text, sizeof text, "%f", values[i]);
        line += text;
        line += i + 1 < values.size() ? " , " : "\n";
    }
    return line;
}

// Trapezoidal integral of the squares, divided by the length of 500 periods. 500 rows span only
// 499 intervals, so a constant 10 gives 99.8, not 100. The results are compared as text, so
// reordering the arithmetic can change the last digit.
std::vector<double> expectedPower(const std::vector<Samples>& block)
{
    const double period = 1.0 / 250.0;
    const double scale = 1.0 / (500.0 * period);
    std::vector<double> result(8, 0.0);
    for (int c = 0; c < 8; ++c) {
        double sum = 0.0;
        // Written as r + 1 so that an empty block does not wrap size() - 1 around.
        for (size_t r = 0; r + 1 < block.size(); ++r) {
            const double a = static_cast<double>(block[r][c]);
            const double b = static_cast<double>(block[r + 1][c]);
            sum += ((b * b + a * a) / 2.0) * period;
        }
        result[c] = sum * scale;
    }
    return result;
}

std::vector<double> expectedAverage(const std::vector<Samples>& block)
{
    std::vector<double> result(8, 0.0);
    for (int c = 0; c < 8; ++c) {
        double sum = 0.0;
        for (const Samples& s : block) {
            sum += static_cast<double>(s[c]);
        }
        // The sum of 500 24-bit samples is exact in a double, so only this division rounds. An
        // empty block would give NaN.
        result[c] = sum / static_cast<double>(block.size());
    }
    return result;
}

// Blanks stay in the fields and empty fields are kept: "1,,2" gives three, and an empty row gives
// one empty field.
std::vector<std::string> splitFields(const std::string& row)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t comma = row.find(','); comma != std::string::npos; comma = row.find(',', start)) {
        out.push_back(row.substr(start, comma - start));
        start = comma + 1;
    }
    out.push_back(row.substr(start));
    return out;
}

// Skips leading white space, takes one optional sign and stops at the first character that is no
// digit; without digits the value is 0.
int64_t atoiReference(const std::string& field)
{
    size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < field.size() && (field[i] == '-' || field[i] == '+')) {
        negative = field[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        value = value * 10 + (field[i] - '0');
        // The cap lies beyond both 32-bit bounds, so a capped value still ends at a bound, while
        // the next step of ten cannot overflow 64 bits.
        if (value > 3000000000LL) {
            value = 3000000000LL;
        }
    }
    value = negative ? -value : value;
    return value > INT32_MAX ? INT32_MAX : (value < INT32_MIN ? INT32_MIN : value);
}

// A file that does not open reads as empty text, just like an empty file.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A final newline adds no empty line, unlike a final comma in splitFields: "a\n" gives one line,
// and empty text none. Blank lines in between are kept.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t newline = text.find('\n', start);
        if (newline == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, newline - start));
        start = newline + 1;
    }
    return lines;
}

}  // namespace testing_support
