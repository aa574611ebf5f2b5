// Writing a BDF+ file through EDFlib: eight signals ch1 ... ch8 of 24-bit
// samples, data records of one second, and annotations. The file is written
// under a temporary name beside the output and renamed over it only once it
// is complete, so a failed export leaves nothing and never damages an
// existing file of that name.
#pragma once

#include <string>
#include <vector>

#include "physicalRange.hpp"
#include "recordingClock.hpp"

struct BdfSettings {
    int sampleRate = 0;   // samples per second of every signal
    PhysicalRange range;  // the unit and the physical minimum and maximum, as written
};

struct BdfWriter {
    std::string output;     // the final name
    std::string temporary;  // the name written
    int handle = -1;
    int sampleRate = 0;
    PhysicalRange range;
    std::vector<int> record;  // one record: sampleRate samples of signal 0, then of 1, ...
    int filled = 0;           // samples of each signal in `record`
    long long records = 0;    // records written
    long long annotations = 0;
};

// Annotation signals per data record: each holds one annotation of a record,
// and the gaps of a recording are rare, so two give room for twice as many
// annotations as the file has seconds.
constexpr int annotationSignals = 2;

// Creates the temporary file and sets up the header. On failure returns the
// error and leaves no file; `what` says which step failed.
int openBdf(BdfWriter& writer, const std::string& output, const BdfSettings& settings, const StartTime& start,
            std::string& what);

// Appends one sample of each of the eight signals; a full record is written.
// 0, or the error of the write.
int appendSamples(BdfWriter& writer, const int* samples);

// Adds an annotation at `sample` (counted from the first) with `text`.
int annotate(BdfWriter& writer, long long sample, const char* text);

// Completes the last record with zeros (marking the first padded sample
// "end of data"), writes the annotations and the header, checks the file
// and renames it to the output. On failure returns the error, `what` says
// which step failed, and no file is left; EOVERFLOW tells that there were
// more annotations than the file holds.
int finishBdf(BdfWriter& writer, std::string& what);

// Removes the temporary file of an export that is given up.
void abandonBdf(BdfWriter& writer);
