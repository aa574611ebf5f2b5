/*
 * Turns the text of a check's report into counts, and the outcome of a session into one line of
 * text. The reading side finds each summary line by its prefix, in whatever order the lines stand,
 * and parses the number in it. The writing side takes those counts only when the outcome is marked
 * as checked, so a caller sets that mark after a successful read.
 */
#include "sessionSummary.hpp"

#include <charconv>

namespace {

// The number at the start of `text`; false when there is none.
bool leadingNumber(std::string_view text, long& number)
{
    // Parsing stops at the first character that is no digit, so "3 (RawData1.csv" gives 3; a
    // leading blank or a number too large for long gives false.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    return ec == std::errc{} && end != text.data();
}

// The text after `prefix` on the line of `report` that starts with it.
bool lineAfter(std::string_view report, std::string_view prefix, std::string_view& rest)
{
    for (size_t at = 0; at < report.size();) {
        const size_t newline = report.find('\n', at);
        const std::string_view line =
            report.substr(at, newline == std::string_view::npos ? std::string_view::npos : newline - at);
        if (line.substr(0, prefix.size()) == prefix) {
            rest = line.substr(prefix.size());
            return true;
        }
        if (newline == std::string_view::npos) {
            break;
        }
        at = newline + 1;
    }
    return false;
}

std::string counted(long n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

bool readCheckCounts(std::string_view report, CheckCounts& counts)
{
    // Filled apart from `counts`, which keeps its old values when any line is missing or
    // malformed.
    CheckCounts read;
    std::string_view files;
    std::string_view events;
    std::string_view findings;
    if (!lineAfter(report, "raw data files: ", files) || !lineAfter(report, "events: ", events) ||
        !lineAfter(report, "findings: ", findings) || !leadingNumber(events, read.marks) ||
        !leadingNumber(findings, read.findings)) {
        return false;
    }
    // "none, 0 rows" or "3 (RawData1.csv to RawData3.csv), 1250 rows".
    const size_t comma = files.rfind(", ");
    // The last ", " is the one before the rows: the second form above leaves "1250 rows", read as
    // 1250.
    if (comma == std::string_view::npos || !leadingNumber(files.substr(comma + 2), read.rows)) {
        return false;
    }
    // "none" has no number to parse, and `files` stays 0.
    if (files.substr(0, 4) != "none" && !leadingNumber(files, read.files)) {
        return false;
    }
    std::string_view gaps;
    // A missing gaps line leaves 0, but one that is there without a number fails the whole read.
    if (lineAfter(report, "gaps of more than 1 s in the clock: ", gaps) && !leadingNumber(gaps, read.gaps)) {
        return false;
    }
    counts = read;
    return true;
}

std::string summaryLine(const SessionOutcome& outcome)
{
    std::string line = "sensor-record: ";
    const CheckCounts& c = outcome.counts;
    if (outcome.checked) {
        line += counted(c.rows, "row", "rows") + ", " + counted(c.files, "file", "files") + ", " +
                counted(c.marks, "mark", "marks") + ", " + counted(c.gaps, "gap", "gaps") + ", ";
    } else {
        line += "not checked, ";
    }
    switch (outcome.bdf) {
        case BdfOutcome::written:
            line += "recording.bdf written";
            break;
        case BdfOutcome::failed:
            line += "no recording.bdf";
            break;
        case BdfOutcome::notBuilt:
            line += "no recording.bdf: sensor-export is not built (it needs EDFlib)";
            break;
    }
    // Unchecked counts are all unproven, so the findings are left out too, rather than told as "no
    // findings".
    if (outcome.checked) {
        line += ", " + (c.findings == 0 ? std::string("no findings") : counted(c.findings, "finding", "findings"));
    }
    // Two failed steps A and B give "; failed: A, B"; an empty list adds nothing.
    for (size_t i = 0; i < outcome.failedSteps.size(); ++i) {
        line += (i == 0 ? "; failed: " : ", ") + outcome.failedSteps[i];
    }
    return line + "\n";
}
