// Writing a BDF+ file through EDFlib: eight signals (ch1 ... ch8 unless
// labelled otherwise) of 24-bit samples, data records of one second or of
// the length a layout gives, and annotations. The file is written
// under a temporary name beside the output and renamed over it only once it
// is complete, so a failed export leaves nothing and never damages an
// existing file of that name.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <vector>

#include "physicalRange.hpp"
#include "recordLayout.hpp"
#include "recordingClock.hpp"

struct BdfSettings {
    int sampleRate = 0;   // samples per second of every signal
    PhysicalRange range;  // the unit and the physical minimum and maximum, as written
    // The data records (samplesPerRecord 0: one second), the annotation
    // signals and the annotations kept: one-second records and two
    // signals, keeping every annotation, until a first writing finds that
    // they do not fit.
    RecordLayout layout{0, 2, LLONG_MAX, LLONG_MAX};
    std::string subject;              // the EDF+ patient code, empty for none
    std::string recording;            // the EDF+ recording's additional text, empty for none
    std::vector<std::string> labels;  // the eight signals' labels; empty for ch1 ... ch8
    std::string transducer;           // of every signal, empty for none
    std::string prefilter;            // of every signal, empty for none
};

struct BdfWriter {
    std::string output;     // the final name
    std::string temporary;  // the name written
    int handle = -1;
    int sampleRate = 0;
    PhysicalRange range;
    std::string recording;    // the recording's additional text, written whole at the end
    RecordLayout layout;      // samplesPerRecord set
    std::vector<int> record;  // one record: samplesPerRecord samples of signal 0, then of 1, ...
    int filled = 0;           // samples of each signal in `record`
    long long records = 0;    // records written
    // What was given, for the layout of a second writing when it does not fit.
    AnnotationCounts given;
    long long annotations = 0;   // annotations written, "end of data" and the summary included
    long long marksLeftOut = 0;  // marks beyond layout.marksKept
    // The gaps beyond layout.gapsKept, which one summary at the first of
    // them stands for, written at the end when their length is known.
    long long gapsLeftOut = 0;
    long long gapMsLeftOut = 0;
    long long summaryOnset = 0;
};

// Creates the temporary file and sets up the header. On failure returns the
// error and leaves no file; `what` says which step failed.
int openBdf(BdfWriter& writer, const std::string& output, const BdfSettings& settings, const StartTime& start,
            std::string& what);

// Appends one sample of each of the eight signals; a full record is written.
// 0, or the error of the write.
int appendSamples(BdfWriter& writer, const int* samples);

// Adds an annotation at `sample` (counted from the first) with `text`;
// `gapMs` is the length of the gap it tells, or 0 for a mark. Annotations
// come in the order of their samples. A mark beyond the layout's marksKept
// is left out and counted in marksLeftOut; a gap beyond its gapsKept is
// left out, and one annotation "BAD N more gaps, M ms in all" at the first
// of them stands for them all. 0, or the error of the writer.
int annotate(BdfWriter& writer, long long sample, const std::string& text, long long gapMs = 0);

// The most bytes of an annotation's text that EDFlib writes.
inline constexpr size_t maxAnnotationBytes = 40;

// Completes the last record with zeros (marking the first padded sample
// "end of data"), writes the annotations and the header, checks the file
// and renames it to the output. On failure returns the error, `what` says
// which step failed, and no file is left; EOVERFLOW tells that the
// annotations given do not all fit the layout, which kept them all: write
// it again with fitRecordLayout of `given`.
int finishBdf(BdfWriter& writer, std::string& what);

// Removes the temporary file of an export that is given up.
void abandonBdf(BdfWriter& writer);
