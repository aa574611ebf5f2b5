// Tests of sensor-record's own units: the session's folder name, the
// description it keeps, the counts it reads from a check's report and the
// line that ends a session.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "sessionDescription.hpp"
#include "sessionFolder.hpp"
#include "sessionSummary.hpp"

namespace {

// The name is the zero-padded date and time, then an underscore and the subject if there is one.
// Letters, digits, dots, underscores and hyphens of the subject stay; the other characters tried
// here become one hyphen each, so "../x" turns into "..-x" and cannot lead to another folder.
TEST(RecordUnits, SessionFolderName)
{
    std::tm at{};
    // tm_year counts from 1900 and tm_mon from 0, so month 2 is March. The one-digit values make
    // the padding visible: 7:05:03 becomes 070503.
    at.tm_year = 2026 - 1900;
    at.tm_mon = 2;
    at.tm_mday = 9;
    at.tm_hour = 7;
    at.tm_min = 5;
    at.tm_sec = 3;
    struct Case {
        const char* subject;
        const char* name;
    };
    const Case cases[] = {
        {"", "2026-03-09_070503"},
        {"S07", "2026-03-09_070503_S07"},
        {"a.b-c_d", "2026-03-09_070503_a.b-c_d"},
        {"Jane Doe", "2026-03-09_070503_Jane-Doe"},
        {"../x", "2026-03-09_070503_..-x"},
        {"a/b\\c*?", "2026-03-09_070503_a-b-c--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(sessionFolderName(at, c.subject), c.name);
    }
}

// An empty subject leaves the text as it is. Otherwise lines whose key is `subject` are dropped,
// blanks around the key or not, and the new subject goes to the end.
TEST(RecordUnits, DescriptionWithSubject)
{
    struct Case {
        const char* text;
        const char* subject;
        const char* kept;
    };
    // Kept lines are not rewritten, so the "\r\n" after "unit = uV" survives. "scale = 0.5" has no
    // line end and gets one, or the subject would run into its value.
    const Case cases[] = {
        {"", "", ""},
        {"labels = a,b,c,d,e,f,g,h\n", "", "labels = a,b,c,d,e,f,g,h\n"},
        {"", "S07", "subject = S07\n"},
        {"# day 3\nsubject = S01\nrecording = rest\n", "S07", "# day 3\nrecording = rest\nsubject = S07\n"},
        {"  subject\t=  S01 \r\nunit = uV\r\nscale = 0.5", "S07", "unit = uV\r\nscale = 0.5\nsubject = S07\n"},
        // A comment that names the key, and a value that holds it, stay.
        {"# subject = old\nrecording = subject = x\n", "S07",
         "# subject = old\nrecording = subject = x\nsubject = S07\n"},
        {"subjects = no\n", "S07", "subjects = no\nsubject = S07\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(withSubject(c.text, c.subject), c.kept);
    }
}

// A report as sensor-check writes it, with `rest` after the findings line.
std::string report(const std::string& files, const std::string& events, const std::string& findings)
{
    // The arguments go in unchanged, so a case can leave out the rows or the marks. `findings` has
    // to bring its own line end, as more lines may follow the number.
    return "workspace: ., raw data files in ./../RawDataFiles\n"
           "raw data files: " +
           files +
           "\n"
           "finished files: 3\n"
           "powerData.csv: 3 lines, 3 matched\n"
           "averageData.csv: 3 lines, 3 matched\n"
           "events: " +
           events + "\nfindings: " + findings;
}

TEST(RecordUnits, CountsOfACheckReport)
{
    struct Case {
        std::string text;
        bool read;
        CheckCounts counts;
    };
    // The expected numbers are rows, files, marks, gaps and findings. In the third case the gaps
    // (3) come from the line below the findings (2); a report without such a line counts 0 gaps.
    const std::vector<Case> cases = {
        {report("4 (RawData1.csv to RawData4.csv), 1700 rows", "2", "0\n"), true, {1700, 4, 2, 0, 0}},
        {report("none, 0 rows", "0", "0\n"), true, {0, 0, 0, 0, 0}},
        {report("1 (RawData1.csv to RawData1.csv), 12 rows", "0",
                "2\ngaps of more than 1 s in the clock: 3, the longest 2.000 s at RawData1.csv line 4\n"
                "RawData1.csv line 12: torn\n"),
         true,
         {12, 1, 0, 3, 2}},
        {"", false, {}},
        {report("4 (RawData1.csv to RawData4.csv)", "2", "0\n"), false, {}},
        {report("4 (RawData1.csv to RawData4.csv), 1700 rows", "", "0\n"), false, {}},
        {report("4 (RawData1.csv to RawData4.csv), 1700 rows", "2", "many\n"), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No count in the cases is -1, so a field that still holds it was not written.
        CheckCounts counts{-1, -1, -1, -1, -1};
        ASSERT_EQ(readCheckCounts(c.text, counts), c.read);
        if (c.read) {
            EXPECT_EQ(counts.rows, c.counts.rows);
            EXPECT_EQ(counts.files, c.counts.files);
            EXPECT_EQ(counts.marks, c.counts.marks);
            EXPECT_EQ(counts.gaps, c.counts.gaps);
            EXPECT_EQ(counts.findings, c.counts.findings);
        } else {
            // The rows stay untouched even where the report had them in order and only the marks
            // or the findings could not be read.
            EXPECT_EQ(counts.rows, -1);
        }
    }
}

// A count of one takes the singular, and zero findings are told as "no findings".
TEST(RecordUnits, SummaryLine)
{
    struct Case {
        SessionOutcome outcome;
        const char* line;
    };
    // The last case has no check result: "not checked" stands in place of the counts and the
    // findings are not mentioned. An export that is not built is explained in the line but is not
    // listed as failed.
    const std::vector<Case> cases = {
        {{true, {1700, 4, 2, 0, 0}, BdfOutcome::written, {}},
         "sensor-record: 1700 rows, 4 files, 2 marks, 0 gaps, recording.bdf written, no findings\n"},
        {{true, {1, 1, 1, 1, 1}, BdfOutcome::written, {"sensor-check"}},
         "sensor-record: 1 row, 1 file, 1 mark, 1 gap, recording.bdf written, 1 finding; failed: sensor-check\n"},
        {{true, {0, 0, 0, 0, 0}, BdfOutcome::notBuilt, {}},
         "sensor-record: 0 rows, 0 files, 0 marks, 0 gaps, no recording.bdf: sensor-export is not built (it needs "
         "EDFlib), no findings\n"},
        {{false,
          {},
          BdfOutcome::failed,
          {"sensor-pipeline (status 1)", "sensor-check (signal SIGKILL)", "sensor-export (status 1)"}},
         "sensor-record: not checked, no recording.bdf; failed: sensor-pipeline (status 1), sensor-check (signal "
         "SIGKILL), sensor-export (status 1)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(summaryLine(c.outcome), c.line);
    }
}

}  // namespace
