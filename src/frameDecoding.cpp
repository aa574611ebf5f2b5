/*
 * Finds sync markers that start inside a unit and tells of the realignment; alignOnSyncMarker
 * moves `in.start` to such a marker before writeOneRawData takes the frame there and has the
 * pending message printed.
 */
#include "frameDecoding.hpp"

#include <algorithm>
#include <cstdio>

#include "failure.hpp"

bool markerAwaitsItsFrame(const SensorInput& in)
{
    const size_t left = in.filled - in.start;
    return left >= frameSize && left < frameSize + markerSize && isSyncMarker(in.bytes + in.start);
}

ptrdiff_t markerInsideUnit(const unsigned char* unit, size_t left, bool closed)
{
    static constexpr unsigned char marker[markerSize + 1] = "#################\n";
    for (size_t k = 1; k < frameSize; ++k) {
        // With 26 bytes left, offsets 1 to 8 compare all 18 bytes, while offset 9 has only 17 to
        // compare.
        const size_t there = std::min(left - k, markerSize);
        if (std::memcmp(unit + k, marker, there) != 0) {
            continue;
        }
        // A marker at a later offset would be cut short too.
        if (there < markerSize) {
            return closed ? 0 : -1;
        }
        return static_cast<ptrdiff_t>(k);
    }
    return 0;
}

void tellRealignment(RawDataFile& out)
{
    if (!out.realignmentTold && out.name != nullptr) {
        std::fprintf(stderr, "%s: realigned on a sync marker at row %d of %s\n", programName(),
                     static_cast<int>(cptData) + 1, out.name);
    }
    // Set even when no name allowed a message, so alignUnit leaves realignmentPending false at
    // later markers.
    out.realignmentTold = true;
    out.realignmentPending = false;
}

bool alignOnSyncMarker(SensorInput& in, RawDataFile& out)
{
    return alignUnit(in, out);
}

bool writeOneRawData(SensorInput& in, RawDataFile& out, int64_t stamp)
{
    return takeFrame(in, out, stamp);
}
