#include "bdfWriter.hpp"

#include <edflib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fileFormats.hpp"
#include "fileIo.hpp"

namespace {

constexpr int signalCount = 8;

int writeRecord(BdfWriter& writer)
{
    errno = 0;
    if (edf_blockwrite_digital_samples(writer.handle, writer.record.data()) != 0) {
        return errnoOr(EIO);
    }
    ++writer.records;
    writer.filled = 0;
    return 0;
}

// Writes the recording's additional text whole into the header's recording
// field (80 characters at 88), after its standard subfields "Startdate
// DD-MMM-YYYY X X X ": EDFlib keeps only 39 of its characters. 0 or the
// error.
int writeRecordingText(int fd, const std::string& recording)
{
    char field[81] = {};
    size_t got = 0;
    if (const int err = readAt(fd, field, 80, 88, got); err != 0 || got != 80) {
        return err != 0 ? err : EIO;
    }
    size_t at = 0;
    for (int spaces = 0; spaces < 5 && at < 80; ++at) {
        spaces += field[at] == ' ' ? 1 : 0;
    }
    if (at + recording.size() > 80) {
        return EIO;
    }
    std::memset(field + at, ' ', 80 - at);
    recording.copy(field + at, recording.size());
    return writeAllAt(fd, field, 80, 88);
}

// Writes the physical minimum and maximum of the eight signals into the
// header as chosen (EDFlib cuts a value to 8 characters instead of rounding
// it), and the recording's text whole. 0 or the error.
int writePhysicalFields(const BdfWriter& writer)
{
    int fd = -1;
    if (const int err = openRegularFileForUpdate(writer.temporary.c_str(), fd); err != 0) {
        return err;
    }
    // The number of signals, the annotation signals among them, is at 252.
    char count[5] = {};
    size_t got = 0;
    int err = readAt(fd, count, 4, 252, got);
    if (err == 0 && got != 4) {
        err = EIO;
    }
    const long signals = std::strtol(count, nullptr, 10);
    if (err == 0 && signals < signalCount) {
        err = EIO;
    }
    // After the 256 bytes of the file's header: labels (16), transducers
    // (80), dimensions (8), then the minima (8) and the maxima (8).
    const off_t minima = 256 + signals * (16 + 80 + 8);
    char field[9];
    for (int s = 0; s < signalCount && err == 0; ++s) {
        for (const bool maximum : {false, true}) {
            std::snprintf(field, sizeof field, "%-8s",
                          (maximum ? writer.range.maximumText : writer.range.minimumText).c_str());
            const off_t at = minima + (maximum ? signals * 8 : 0) + static_cast<off_t>(s) * 8;
            if (err == 0) {
                err = writeAllAt(fd, field, 8, at);
            }
        }
    }
    if (err == 0 && !writer.recording.empty()) {
        err = writeRecordingText(fd, writer.recording);
    }
    if (const int closed = closeFile(fd); closed != 0 && err == 0) {
        err = closed;
    }
    return err;
}

// The onset of `sample`, in the file's units of 100 microseconds.
long long sampleOnset(const BdfWriter& writer, long long sample)
{
    return sample * 10000 / writer.sampleRate;
}

int writeAnnotation(BdfWriter& writer, long long onset, const std::string& text)
{
    ++writer.annotations;
    return edfwrite_annotation_utf8(writer.handle, onset, -1, text.c_str()) == 0 ? 0 : EIO;
}

// The summary of the gaps left out, at the first of them.
int writeGapSummary(BdfWriter& writer)
{
    if (writer.gapsLeftOut == 0) {
        return 0;
    }
    const std::string ms = std::to_string(writer.gapMsLeftOut) + " ms";
    return writeAnnotation(writer, writer.summaryOnset,
                           writer.gapsLeftOut == 1
                               ? "BAD 1 more gap, " + ms
                               : "BAD " + std::to_string(writer.gapsLeftOut) + " more gaps, " + ms + " in all");
}

// Reads the header back: the file must be a BDF+ file of as many records as
// were written, which EDFlib's reader checks against the file's size.
bool completeOnDisk(const BdfWriter& writer)
{
    edf_hdr_struct header{};
    if (edfopen_file_readonly(writer.temporary.c_str(), &header, EDFLIB_DO_NOT_READ_ANNOTATIONS) != 0) {
        return false;
    }
    const bool complete = header.filetype == EDFLIB_FILETYPE_BDFPLUS && header.datarecords_in_file == writer.records;
    edfclose_file(header.handle);
    return complete;
}

}  // namespace

int openBdf(BdfWriter& writer, const std::string& output, const BdfSettings& settings, const StartTime& start,
            std::string& what)
{
    writer = BdfWriter{};
    writer.output = output;
    writer.sampleRate = settings.sampleRate;
    writer.range = settings.range;
    writer.recording = settings.recording;
    writer.layout = settings.layout;
    if (writer.layout.samplesPerRecord == 0) {
        writer.layout.samplesPerRecord = settings.sampleRate;
    }
    const int perRecord = writer.layout.samplesPerRecord;
    writer.record.assign(static_cast<size_t>(signalCount) * static_cast<size_t>(perRecord), 0);
    what = "write";
    int err = createTemporaryBeside(writer.output, writer.temporary);
    if (err != 0) {
        return err;
    }
    errno = 0;
    writer.handle = edfopen_file_writeonly(writer.temporary.c_str(), EDFLIB_FILETYPE_BDFPLUS, signalCount);
    if (writer.handle < 0) {
        err = errnoOr(EIO);
        abandonBdf(writer);
        return err;
    }
    bool ok = true;
    for (int s = 0; s < signalCount; ++s) {
        const std::string label = settings.labels.size() == signalCount ? settings.labels[static_cast<size_t>(s)]
                                                                        : "ch" + std::to_string(s + 1);
        ok = ok && edf_set_samplefrequency(writer.handle, s, perRecord) == 0;
        ok = ok && edf_set_digital_minimum(writer.handle, s, sampleMin) == 0;
        ok = ok && edf_set_digital_maximum(writer.handle, s, sampleMax) == 0;
        ok = ok &&
             edf_set_physical_minimum(writer.handle, s, std::strtod(writer.range.minimumText.c_str(), nullptr)) == 0;
        ok = ok &&
             edf_set_physical_maximum(writer.handle, s, std::strtod(writer.range.maximumText.c_str(), nullptr)) == 0;
        ok = ok && edf_set_physical_dimension(writer.handle, s, writer.range.unit.c_str()) == 0;
        ok = ok && edf_set_label(writer.handle, s, label.c_str()) == 0;
        ok = ok &&
             (settings.transducer.empty() || edf_set_transducer(writer.handle, s, settings.transducer.c_str()) == 0);
        ok = ok && (settings.prefilter.empty() || edf_set_prefilter(writer.handle, s, settings.prefilter.c_str()) == 0);
    }
    // A record's duration is given in units of 10 microseconds; the layout
    // keeps it whole.
    ok = ok && (perRecord == settings.sampleRate ||
                edf_set_datarecord_duration(writer.handle, static_cast<int>(static_cast<long long>(perRecord) * 100000 /
                                                                            settings.sampleRate)) == 0);
    ok = ok && edf_set_number_of_annotation_signals(writer.handle, writer.layout.annotationSignals) == 0;
    ok = ok && (settings.subject.empty() || edf_set_patientcode(writer.handle, settings.subject.c_str()) == 0);
    ok = ok &&
         (settings.recording.empty() || edf_set_recording_additional(writer.handle, settings.recording.c_str()) == 0);
    if (!ok) {
        what = "set up the signals of";
        abandonBdf(writer);
        return EINVAL;
    }
    // EDF+ dates run from 1985 to 2084. The subsecond is in units of 100 ns.
    if (edf_set_startdatetime(writer.handle, start.year, start.month, start.day, start.hour, start.minute,
                              start.second) != 0 ||
        edf_set_subsecond_starttime(writer.handle, start.millisecond * 10000) != 0) {
        what = "set the start date and time of";
        abandonBdf(writer);
        return EINVAL;
    }
    return 0;
}

int appendSamples(BdfWriter& writer, const int* samples)
{
    for (int s = 0; s < signalCount; ++s) {
        writer.record[static_cast<size_t>(s) * static_cast<size_t>(writer.layout.samplesPerRecord) +
                      static_cast<size_t>(writer.filled)] = samples[s];
    }
    ++writer.filled;
    return writer.filled == writer.layout.samplesPerRecord ? writeRecord(writer) : 0;
}

int annotate(BdfWriter& writer, long long sample, const std::string& text, long long gapMs)
{
    const long long onset = sampleOnset(writer, sample);
    if (gapMs == 0) {
        if (writer.given.marks++ < writer.layout.marksKept) {
            return writeAnnotation(writer, onset, text);
        }
        ++writer.marksLeftOut;
        return 0;
    }
    if (writer.given.gaps++ < writer.layout.gapsKept) {
        return writeAnnotation(writer, onset, text);
    }
    if (writer.gapsLeftOut++ == 0) {
        writer.summaryOnset = onset;
    }
    writer.gapMsLeftOut += gapMs;
    return 0;
}

int finishBdf(BdfWriter& writer, std::string& what)
{
    what = "write";
    int err = 0;
    writer.given.rows = writer.records * writer.layout.samplesPerRecord + writer.filled;
    if (writer.filled > 0) {
        // "End of data" has its slot in every layout.
        err = writeAnnotation(writer, sampleOnset(writer, writer.given.rows), "end of data");
        while (err == 0 && writer.filled > 0) {
            const int zeros[signalCount] = {};
            err = appendSamples(writer, zeros);
        }
    }
    if (err == 0) {
        err = writeGapSummary(writer);
    }
    if (err == 0 && writer.annotations > writer.records * writer.layout.annotationSignals) {
        // EDFlib would leave out those its slots do not hold.
        err = EOVERFLOW;
    }
    errno = 0;
    const int closed = edfclose_file(writer.handle);
    writer.handle = -1;
    if (err == 0 && closed != 0) {
        err = errnoOr(EIO);
    }
    if (err == 0) {
        err = writePhysicalFields(writer);
    }
    if (err == 0 && !completeOnDisk(writer)) {
        err = errnoOr(EIO);
    }
    if (err == 0) {
        err = renameTemporary(writer.temporary, writer.output);
    }
    if (err == 0) {
        writer.temporary.clear();
    }
    if (err != 0) {
        abandonBdf(writer);
    }
    return err;
}

void abandonBdf(BdfWriter& writer)
{
    if (writer.handle >= 0) {
        edfclose_file(writer.handle);
        writer.handle = -1;
    }
    if (!writer.temporary.empty()) {
        removeTemporary(writer.temporary);
        writer.temporary.clear();
    }
}
