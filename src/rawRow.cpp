#include "rawRow.hpp"

#include <charconv>
#include <cstring>

#include "main.hpp"
#include "rawDataFile.hpp"
#include "simulateFlux.hpp"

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

}  // namespace

int32_t decodeSample(const unsigned char* frame, int32_t channel)
{
    const unsigned char* sample = frame + static_cast<ptrdiff_t>(3 * channel - 2);
    const int32_t u = (sample[0] << 16) | (sample[1] << 8) | sample[2];
    return u < (1 << 23) ? u : u - (1 << 24);
}

size_t formatRawRow(const unsigned char* frame, int32_t stamp, char* out)
{
    // The longest row, eight samples of -8388608, is 84 bytes with its newline.
    char* const end = out + maxRawRowBytes;
    if (stamp != lastStamp.value) {
        lastStamp.value = stamp;
        lastStamp.length = static_cast<size_t>(
            std::to_chars(lastStamp.text, lastStamp.text + sizeof lastStamp.text, stamp).ptr - lastStamp.text);
    }
    std::memcpy(out, lastStamp.text, sizeof lastStamp.text);
    char* p = out + lastStamp.length;
    *p++ = ',';
    // Bit c is set when channel c is among the selected ones.
    uint32_t selected = 0;
    for (int32_t i = 0; i < sizeSelectionArray; ++i) {
        if (selectionCaptors[i] >= 1 && selectionCaptors[i] <= 8) {
            selected |= 1U << selectionCaptors[i];
        }
    }
    const int32_t lastChannel = maxInArray(selectionCaptors, sizeSelectionArray);
    for (int32_t channel = 1; channel <= 8; ++channel) {
        if ((selected & (1U << channel)) != 0) {
            p = std::to_chars(p, end, decodeSample(frame, channel)).ptr;
            *p++ = channel == lastChannel ? '\n' : ',';
        }
    }
    return static_cast<size_t>(p - out);
}
