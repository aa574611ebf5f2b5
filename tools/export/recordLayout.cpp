#include "recordLayout.hpp"

#include <algorithm>
#include <vector>

namespace {

// EDFlib gives a record's duration in units of 10 microseconds, from 1 ms.
constexpr long long durationUnitsPerSecond = 100000;
constexpr long long shortestDurationUnits = 100;

// The record lengths, in samples, that divide a second of `sampleRate`
// samples and that EDFlib can time, longest first; one second always.
std::vector<int> recordLengths(int sampleRate)
{
    std::vector<int> lengths;
    for (int samples = sampleRate; samples >= 1; --samples) {
        const long long units = samples * durationUnitsPerSecond;
        if (sampleRate % samples == 0 && units % sampleRate == 0 && units / sampleRate >= shortestDurationUnits) {
            lengths.push_back(samples);
        }
    }
    if (lengths.empty()) {
        lengths.push_back(sampleRate);
    }
    return lengths;
}

}  // namespace

long long recordsFor(long long rows, int samplesPerRecord)
{
    return (rows + samplesPerRecord - 1) / samplesPerRecord;
}

bool paddedAtEnd(long long rows, int samplesPerRecord)
{
    return rows % samplesPerRecord != 0;
}

RecordLayout fitRecordLayout(int sampleRate, const AnnotationCounts& counts)
{
    const std::vector<int> lengths = recordLengths(sampleRate);
    for (const int samples : lengths) {
        const long long records = recordsFor(counts.rows, samples);
        const long long needed = counts.marks + counts.gaps + (paddedAtEnd(counts.rows, samples) ? 1 : 0);
        if (records > 0 && needed <= records * maxAnnotationSignals) {
            const long long signals = needed == 0 ? 1 : (needed + records - 1) / records;
            return {samples, static_cast<int>(signals), LLONG_MAX, LLONG_MAX};
        }
    }
    // The format cannot hold them all: the shortest records, all signals.
    RecordLayout layout{lengths.back(), maxAnnotationSignals, 0, 0};
    const long long slots = recordsFor(counts.rows, layout.samplesPerRecord) * maxAnnotationSignals -
                            (paddedAtEnd(counts.rows, layout.samplesPerRecord) ? 1 : 0);
    const long long summary = counts.gaps > 0 ? 1 : 0;
    if (counts.marks + summary <= slots) {
        layout.marksKept = counts.marks;
        layout.gapsKept = slots - counts.marks - summary;
    } else {
        layout.marksKept = std::max(0LL, slots - summary);
    }
    return layout;
}
