/*
 * Turns a CheckReport, or the message of a check that failed, into a single line of JSON. Both
 * entry points build an ordered value, so the keys come out in the order written here, and both
 * end in documentText. Strings from the report go through text first, because paths and file
 * contents may hold bytes that are not UTF-8. One finding is enough to make the status 1, while an
 * error carries the status its caller passes.
 */
#include "checkJson.hpp"

#include <nlohmann/json.hpp>

#include "printableText.hpp"

namespace {

using Json = nlohmann::ordered_json;

Json text(const std::string& value)
{
    return jsonSafeText(value);
}

Json resultJson(const ResultFileSummary& s)
{
    return {{"file", text(s.name)}, {"lines", s.lines}, {"matched", s.matched}};
}

std::string documentText(const Json& document)
{
    // Every string is valid UTF-8 already; the handler only makes sure that
    // dump cannot throw.
    return document.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string reportJson(const CheckReport& r)
{
    Json notes = Json::array();
    // addNote and addFinding append a kind with each text, so one index serves both vectors; a
    // text pushed alone would make this read past the end of the kinds.
    for (size_t i = 0; i < r.notes.size(); ++i) {
        notes.push_back({{"kind", text(r.noteKinds[i])}, {"text", text(r.notes[i])}});
    }
    Json findings = Json::array();
    for (size_t i = 0; i < r.findings.size(); ++i) {
        findings.push_back({{"kind", text(r.findingKinds[i])}, {"text", text(r.findings[i])}});
    }
    Json document = {{"workdir", text(r.workDir)},
                     {"raw_data_dir", text(r.rawDataDir)},
                     {"files", r.files},
                     {"first_file", r.firstFile},
                     {"last_file", r.lastFile},
                     {"rows", r.rows},
                     {"start_ms", nullptr},
                     {"start", nullptr},
                     {"duration_ms", nullptr},
                     {"finished_files", r.finished},
                     {"gaps", r.gaps},
                     {"longest_gap_ms", r.longestGapMs},
                     {"results", {resultJson(r.power), resultJson(r.average)}},
                     {"events", r.events},
                     {"notes", notes},
                     {"findings", findings},
                     {"status", r.findings.empty() ? 0 : 1}};
    // These keys already stand in the document as null, so the assignments fill them in place and
    // the order stays the same either way.
    if (r.timed) {
        document["start_ms"] = r.startMs;
        document["start"] = localTimeText(r.startMs);
        document["duration_ms"] = r.spanMs;
    }
    return documentText(document);
}

std::string errorJson(const CheckReport& r, const std::string& message, int status)
{
    return documentText({{"error", text(message)},
                         {"workdir", text(r.workDir)},
                         {"raw_data_dir", text(r.rawDataDir)},
                         {"status", status}});
}
