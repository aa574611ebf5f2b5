// Independent readings of what the pipeline reads and writes, shared by the
// tests, the fuzz targets and the benchmarks. Nothing here calls the
// pipeline's code: each value is computed as the formats describe it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

using Samples = std::array<int32_t, 8>;

// Strings, for the tests to join with others; built before main, where an
// allocation failure ends the test program, as any would.
// NOLINTNEXTLINE(cert-err58-cpp)
inline const std::string syncMarker = "#################\n";
// NOLINTNEXTLINE(cert-err58-cpp)
inline const std::string markerCutMessage = "Erreur lecture apr\xc3\xa8s ###...#";

// A 26-byte frame carrying `samples`: channel c at bytes 3c-2..3c, most
// significant first; bytes 0 and 25 get `edge`.
std::string encodeFrame(const Samples& samples, unsigned char edge = 0);

// The eight samples of a 26-byte frame.
Samples decodeFrame(const unsigned char* frame);

// The samples of frame i of the streams the tests build: distinct per channel
// and per frame, negative ones included, spanning the 24-bit range.
Samples testSamples(int i);

// `count` frames of testSamples(first ...), and the samples they carry.
std::string testStream(int count, int first = 0);
std::vector<Samples> testFrames(int count);

// The frames a byte stream carries, decoded here as the pipeline must read
// them: units of 26 bytes, a unit that starts with the sync marker followed by
// 18 more bytes, a unit in which a whole marker starts at offset 1 to 25
// dropped up to that marker, an incomplete last unit dropped.
// `markerCut`, when given, tells whether the stream ended within the 18 bytes
// that follow a marker; `realignedAt`, when given, receives for each
// realignment followed by a frame the number of frames before it.
std::vector<Samples> decodeStream(const std::string& bytes, bool* markerCut = nullptr,
                                  std::vector<size_t>* realignedAt = nullptr);

// What the pipeline says of the realignments at `realignedAt` (frame
// numbers, from decodeStream): one line for each raw data file of 500 rows,
// at its first realignment.
std::string realignmentMessages(const std::vector<size_t>& realignedAt);

// The fields of a row, split at every ",".
std::vector<std::string> splitFields(const std::string& row);

// atoi's reading of a field (blanks, an optional sign, the digits up to the
// first other byte), with a value beyond 32 bits at the nearest bound.
int64_t atoiReference(const std::string& field);

// The result line of `values` as "%f" values joined by " , ".
std::string resultLine(const std::vector<double>& values);

// Power and mean of each of the eight channels of one block of samples, with
// the pipeline's settings (period 1/250 s, scale 1/(500 * period)).
std::vector<double> expectedPower(const std::vector<Samples>& block);
std::vector<double> expectedAverage(const std::vector<Samples>& block);

// The result lines of the finished blocks of `frames`, in block order.
std::string expectedResultLines(const std::vector<Samples>& frames, bool powerLines);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::vector<std::string> splitLines(const std::string& text);

}  // namespace testing_support
