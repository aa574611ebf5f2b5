// Writing a BDF+ file through EDFlib: eight signals (ch1 ... ch8 unless
// labelled otherwise) of 24-bit
// samples, data records of one second, and annotations. The file is written
// under a temporary name beside the output and renamed over it only once it
// is complete, so a failed export leaves nothing and never damages an
// existing file of that name.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "physicalRange.hpp"
#include "recordingClock.hpp"

struct BdfSettings {
    int sampleRate = 0;   // samples per second of every signal
    PhysicalRange range;  // the unit and the physical minimum and maximum, as written
    // The annotation signals: each holds one annotation of a data record.
    int annotationSignals = 2;
    std::string subject;              // the EDF+ patient code, empty for none
    std::string recording;            // the EDF+ recording's additional text, empty for none
    std::vector<std::string> labels;  // the eight signals' labels; empty for ch1 ... ch8
    std::string transducer;           // of every signal, empty for none
    std::string prefilter;            // of every signal, empty for none
};

// EDFlib's bound on the annotation signals of a file.
inline constexpr int maxAnnotationSignals = 64;

// An annotation waiting for its data record to end.
struct PendingAnnotation {
    long long onset = 0;  // in units of 100 microseconds from the start
    std::string text;
    long long gapMs = 0;  // the gap it tells, 0 for another annotation
};

struct BdfWriter {
    std::string output;     // the final name
    std::string temporary;  // the name written
    int handle = -1;
    int sampleRate = 0;
    PhysicalRange range;
    std::string recording;    // the recording's additional text, written whole at the end
    std::vector<int> record;  // one record: sampleRate samples of signal 0, then of 1, ...
    int filled = 0;           // samples of each signal in `record`
    long long records = 0;    // records written
    int annotationSignals = 0;
    // The annotations of the data record they fall in, written once it ends.
    std::vector<PendingAnnotation> pending;
    long long pendingRecord = -1;
    // The most annotations one record needed: more than annotationSignals
    // means the file cannot hold them all and must be written again with
    // more signals.
    int mostInARecord = 0;
};

// Creates the temporary file and sets up the header. On failure returns the
// error and leaves no file; `what` says which step failed.
int openBdf(BdfWriter& writer, const std::string& output, const BdfSettings& settings, const StartTime& start,
            std::string& what);

// Appends one sample of each of the eight signals; a full record is written.
// 0, or the error of the write.
int appendSamples(BdfWriter& writer, const int* samples);

// Adds an annotation at `sample` (counted from the first) with `text`;
// `gapMs` is the length of the gap it tells, or 0. Annotations come in the
// order of their samples. A record that needs more annotations than the
// file has signals keeps its others and its first gaps, and one annotation
// "N more gaps, M ms in all" stands for the rest: with fewer than
// maxAnnotationSignals signals, mostInARecord then tells how many a second
// writing would need.
int annotate(BdfWriter& writer, long long sample, const std::string& text, long long gapMs = 0);

// annotate with an onset of its own, in units of 100 microseconds from the
// start, for an annotation timed by the clock rather than by a sample:
// `sample` is the one it is told at, which places it among the others.
int annotateAt(BdfWriter& writer, long long sample, long long onset, const std::string& text, long long gapMs = 0);

// The most bytes of an annotation's text that EDFlib writes.
inline constexpr size_t maxAnnotationBytes = 40;

// Completes the last record with zeros (marking the first padded sample
// "end of data"), writes the annotations and the header, checks the file
// and renames it to the output. On failure returns the error, `what` says
// which step failed, and no file is left; EOVERFLOW tells that a record
// needed more annotation signals than the file has (mostInARecord) and
// fewer than maxAnnotationSignals were given: write it again with more.
int finishBdf(BdfWriter& writer, std::string& what);

// Removes the temporary file of an export that is given up.
void abandonBdf(BdfWriter& writer);
