// The end of a session in one line: what the check counted in the session,
// the BDF+ file, the findings, and the steps that failed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The counts of a check's report (sensor-check's text).
struct CheckCounts {
    long rows = 0;
    long files = 0;
    long marks = 0;  // the events of events.csv
    long gaps = 0;
    long findings = 0;
};

// Reads the counts from the text of a check's report. False when the text
// lacks the summary lines of one ("raw data files: ...", "events: N",
// "findings: N"); a report without a gaps finding counts no gaps.
bool readCheckCounts(std::string_view report, CheckCounts& counts);

// What became of the BDF+ file.
enum class BdfOutcome { written, failed, notBuilt };

struct SessionOutcome {
    bool checked = false;  // `counts` come from the check's report
    CheckCounts counts;
    BdfOutcome bdf = BdfOutcome::failed;
    std::vector<std::string> failedSteps;  // "sensor-pipeline (status 1)", ...
};

// "sensor-record: R rows, F files, M marks, G gaps, recording.bdf written,
// no findings", with "; failed: STEP, ..." after it when a step failed. This
// function can't fail.
std::string summaryLine(const SessionOutcome& outcome);
