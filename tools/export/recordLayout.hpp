// The layout of a BDF+ file's data records and annotation signals that
// holds its annotations. EDFlib writes the annotations in order into the
// slots of the file, one per annotation signal and data record, whatever
// their onsets: a file holds records × signals annotations in all, and
// shorter records or more signals make room.
#pragma once

#include <climits>

// EDFlib's bound on the annotation signals of a file.
inline constexpr int maxAnnotationSignals = 64;

// What a recording gives to annotate, counted by a first writing.
struct AnnotationCounts {
    long long rows = 0;   // samples of each signal
    long long marks = 0;  // annotations other than the gaps and "end of data"
    long long gaps = 0;   // annotations of gaps
};

struct RecordLayout {
    int samplesPerRecord = 0;  // of each signal
    int annotationSignals = 0;
    // The first marksKept marks and the first gapsKept gaps are written;
    // one summary at the first gap left out stands for the gaps after it.
    long long marksKept = LLONG_MAX;
    long long gapsKept = LLONG_MAX;
};

// The data records `rows` samples take in records of `samplesPerRecord`.
long long recordsFor(long long rows, int samplesPerRecord);

// Whether the last record of that layout is completed with zeros, which
// an annotation "end of data" then tells.
bool paddedAtEnd(long long rows, int samplesPerRecord);

// The layout that holds every annotation of `counts` and "end of data"
// with the longest records a second divides into (one second first), and
// with the fewest annotation signals for them. When even records of one
// sample with maxAnnotationSignals signals cannot hold them all, those
// records with the marks first, in order, then the gaps, with a slot kept
// for the summary of the gaps left out, and for "end of data". A record's
// duration must be a whole number of 10 microseconds and at least 1 ms,
// as EDFlib takes it. This function can't fail.
RecordLayout fitRecordLayout(int sampleRate, const AnnotationCounts& counts);
