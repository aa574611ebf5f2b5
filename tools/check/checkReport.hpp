// What a check of a workspace found: the summary, the notes and the
// findings, told as lines of text for people (checkJson tells them for
// scripts). A finding is something inconsistent or lost in the workspace,
// and makes the status 1; a note is a fact of the recording worth knowing
// (a gap in its clock), which leaves the status as it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ResultFileSummary {
    std::string name;  // "powerData.csv"
    long lines = 0;    // lines the file holds
    long matched = 0;  // lines that are the line of their raw data file
};

struct CheckReport {
    std::string workDir;
    std::string rawDataDir;
    long files = 0;     // raw data files found
    int firstFile = 0;  // their lowest and highest numbers
    int lastFile = 0;
    long rows = 0;        // rows read whole
    long finished = 0;    // files of 500 whole rows
    bool timed = false;   // some row had a timestamp
    int64_t startMs = 0;  // the full clock of the first row
    int64_t lastMs = 0;   // and the latest full clock of any row
    // The time the rows span: the sum of the steps forward of the clock from
    // row to row, in file order. A step back (a second run's rows in the
    // workspace) adds nothing, so that the span is the sum of the spans of
    // the runs, never negative.
    int64_t spanMs = 0;
    long gaps = 0;  // clock steps of more than 1 s
    int64_t longestGapMs = 0;
    std::string longestGapAt;  // "RawData12.csv line 40"
    long events = 0;           // the events of events.csv
    ResultFileSummary power;
    ResultFileSummary average;
    // Each note and each finding is one line of text; `kind` names its
    // class for scripts.
    std::vector<std::string> noteKinds;
    std::vector<std::string> notes;
    std::vector<std::string> findingKinds;
    std::vector<std::string> findings;
};

// Adds the note `text`, of the class `kind` ("gaps"), after the report's
// notes so far.
void addNote(CheckReport& report, const char* kind, std::string text);

// Adds the finding `text`, of the class `kind` ("hole", "torn", ...), after
// the report's findings so far.
void addFinding(CheckReport& report, const char* kind, std::string text);

// `ms` since the epoch as local date and time to the millisecond,
// "2026-03-29 03:30:00.250", or "unknown" where the system cannot tell it.
std::string localTimeText(int64_t ms);

// The summary, then "notes: N" and the notes, then "findings: N" and the
// findings, as lines of text.
std::string reportText(const CheckReport& report);
