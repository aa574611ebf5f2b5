#include "rawRow.hpp"

#include <bit>
#include <charconv>
#include <cstring>

#include "settings.hpp"

namespace {

// The text of the timestamp this thread wrote last; it starts as the text
// of 0. A replay brings thousands of frames a millisecond, so the text is
// only made anew when the count changes.
struct StampText {
    int32_t value = 0;
    size_t length = 1;
    char text[12] = "0";
};
thread_local StampText lastStamp;

// The eight decimal digits of m (below 10^8) as ASCII, the most significant
// in the lowest byte: two halves of four digits, then pairs, then single
// digits, each split by a multiplication in parallel lanes.
uint64_t eightDigitText(uint32_t m)
{
    const uint64_t halves = (m / 10000) | (static_cast<uint64_t>(m % 10000) << 32);
    const uint64_t hundreds = ((halves * 10486) >> 20) & 0x0000007F0000007FULL;  // each half / 100
    const uint64_t pairs = (((halves - 100 * hundreds) << 16) + hundreds);       // 16-bit lanes of 0 to 99
    const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000FULL;         // each lane / 10
    const uint64_t digits = ((pairs - 10 * tens) << 8) + tens;
    return digits | 0x3030303030303030ULL;
}

// Writes v (a 24-bit sample) as "%d" writes it at p, which has eight bytes
// of room past the number; returns the end of the number.
char* appendSample(char* p, int32_t v)
{
    if constexpr (std::endian::native != std::endian::little) {
        return std::to_chars(p, p + 12, v).ptr;
    }
    *p = '-';
    p += static_cast<int>(v < 0);
    const uint32_t m = v < 0 ? 0U - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    const int count = 1 + static_cast<int>(m >= 10) + static_cast<int>(m >= 100) + static_cast<int>(m >= 1000) +
                      static_cast<int>(m >= 10000) + static_cast<int>(m >= 100000) + static_cast<int>(m >= 1000000) +
                      static_cast<int>(m >= 10000000);
    // Little-endian: the leading zeros are the low bytes, shifted out.
    const uint64_t text = eightDigitText(m) >> (8 * (8 - count));
    std::memcpy(p, &text, 8);
    return p + count;
}

}  // namespace

int32_t decodeSample(const unsigned char* frame, int32_t channel)
{
    const unsigned char* sample = frame + static_cast<ptrdiff_t>(3 * channel - 2);
    const int32_t u = (sample[0] << 16) | (sample[1] << 8) | sample[2];
    return u < (1 << 23) ? u : u - (1 << 24);
}

size_t formatRawRow(const unsigned char* frame, int32_t stamp, char* out)
{
    // The longest row, eight samples of -8388608 after a timestamp of 11
    // characters, is 84 bytes with its newline; a sample is written as eight
    // bytes, which stay within maxRawRowBytes.
    if (stamp != lastStamp.value) {
        lastStamp.value = stamp;
        lastStamp.length = static_cast<size_t>(
            std::to_chars(lastStamp.text, lastStamp.text + sizeof lastStamp.text, stamp).ptr - lastStamp.text);
    }
    std::memcpy(out, lastStamp.text, sizeof lastStamp.text);
    char* p = out + lastStamp.length;
    *p++ = ',';
    // The selected channels in increasing order, each followed by a comma.
    uint32_t channels = selectedChannels & 0x1FEU;
    while (channels != 0) {
        const int channel = std::countr_zero(channels);
        channels &= channels - 1;
        p = appendSample(p, decodeSample(frame, channel));
        *p++ = ',';
    }
    // The separator after the last sample, or after the timestamp when no
    // channel is selected, ends the row.
    p[-1] = '\n';
    return static_cast<size_t>(p - out);
}
