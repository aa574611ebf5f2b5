/*
 * Gathers notes and findings into a CheckReport and renders the whole as lines of text. Adding
 * appends to a pair of vectors that must stay equal in length, because reportJson reads them by a
 * shared index. reportText changes nothing in the report and leaves the kinds out, printing each
 * list under its count. The time format here also serves the JSON and the event findings.
 */
#include "checkReport.hpp"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "printableText.hpp"
#include "recordingClock.hpp"
#include "workspace.hpp"

std::string localTimeText(int64_t ms)
{
    StartTime t;
    if (!localStartTime(ms, t)) {
        return "unknown";
    }
    char text[64];
    // The zero padding keeps the columns fixed: 7 milliseconds print as ".007".
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    return text;
}

namespace {

std::string fileRange(const CheckReport& r)
{
    // Without files, both numbers are still 0, which names no raw data file.
    if (r.files == 0) {
        return "none";
    }
    return std::to_string(r.files) + " (" + rawDataFileName(r.firstFile) + " to " + rawDataFileName(r.lastFile) + ")";
}

std::string seconds(int64_t ms)
{
    char text[32];
    // Dividing as double keeps the milliseconds: 1500 gives "1.500".
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms) / 1000.0);
    return text;
}

}  // namespace

void addNote(CheckReport& report, const char* kind, std::string text)
{
    report.noteKinds.emplace_back(kind);
    report.notes.push_back(std::move(text));
}

void addFinding(CheckReport& report, const char* kind, std::string text)
{
    report.findingKinds.emplace_back(kind);
    report.findings.push_back(std::move(text));
}

std::string reportText(const CheckReport& r)
{
    // Names and texts from files are shown with their control bytes
    // spelled out: the report is read on a terminal, a line a finding.
    std::string text =
        "workspace: " + terminalText(r.workDir) + ", raw data files in " + terminalText(r.rawDataDir) + "\n";
    text += "raw data files: " + fileRange(r) + ", " + std::to_string(r.rows) + " rows\n";
    // An untimed report has 0 as its start, which would print as a real date in 1970.
    if (r.timed) {
        text += "time span: from " + localTimeText(r.startMs) + " (local time), " + seconds(r.spanMs) + " s\n";
    }
    text += "finished files: " + std::to_string(r.finished) + "\n";
    for (const ResultFileSummary* s : {&r.power, &r.average}) {
        text += s->name + ": " + std::to_string(s->lines) + " lines, " + std::to_string(s->matched) + " matched\n";
    }
    text += "events: " + std::to_string(r.events) + "\n";
    text += "notes: " + std::to_string(r.notes.size()) + "\n";
    for (const std::string& n : r.notes) {
        text += n + "\n";
    }
    text += "findings: " + std::to_string(r.findings.size()) + "\n";
    for (const std::string& f : r.findings) {
        text += terminalText(f) + "\n";
    }
    return text;
}
