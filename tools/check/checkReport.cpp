#include "checkReport.hpp"

#include <cinttypes>
#include <cstdio>

#include "recordingClock.hpp"

namespace {

// `ms` since the epoch as local date and time to the millisecond.
std::string localTime(int64_t ms)
{
    StartTime t;
    if (!localStartTime(ms, t)) {
        return "unknown";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond);
    return text;
}

std::string fileRange(const CheckReport& r)
{
    if (r.files == 0) {
        return "none";
    }
    return std::to_string(r.files) + " (RawData" + std::to_string(r.firstFile) + ".csv to RawData" +
           std::to_string(r.lastFile) + ".csv)";
}

std::string seconds(int64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms) / 1000.0);
    return text;
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string resultJson(const ResultFileSummary& s)
{
    return "{\"file\": " + jsonString(s.name) + ", \"lines\": " + std::to_string(s.lines) +
           ", \"matched\": " + std::to_string(s.matched) + "}";
}

}  // namespace

void addFinding(CheckReport& report, const char* kind, std::string text)
{
    report.findingKinds.emplace_back(kind);
    report.findings.push_back(std::move(text));
}

std::string reportText(const CheckReport& r)
{
    std::string text = "workspace: " + r.workDir + ", raw data files in " + r.rawDataDir + "\n";
    text += "raw data files: " + fileRange(r) + ", " + std::to_string(r.rows) + " rows\n";
    if (r.timed) {
        text += "time span: from " + localTime(r.startMs) + " (local time), " + seconds(r.endMs - r.startMs) + " s\n";
    }
    text += "finished files: " + std::to_string(r.finished) + "\n";
    for (const ResultFileSummary* s : {&r.power, &r.average}) {
        text += s->name + ": " + std::to_string(s->lines) + " lines, " + std::to_string(s->matched) + " matched\n";
    }
    text += "findings: " + std::to_string(r.findings.size()) + "\n";
    for (const std::string& f : r.findings) {
        text += f + "\n";
    }
    return text;
}

std::string reportJson(const CheckReport& r)
{
    std::string json = "{\"workdir\": " + jsonString(r.workDir) + ", \"raw_data_dir\": " + jsonString(r.rawDataDir);
    json += ", \"files\": " + std::to_string(r.files) + ", \"first_file\": " + std::to_string(r.firstFile) +
            ", \"last_file\": " + std::to_string(r.lastFile) + ", \"rows\": " + std::to_string(r.rows);
    if (r.timed) {
        json += ", \"start_ms\": " + std::to_string(r.startMs) + ", \"start\": " + jsonString(localTime(r.startMs)) +
                ", \"duration_ms\": " + std::to_string(r.endMs - r.startMs);
    } else {
        json += ", \"start_ms\": null, \"start\": null, \"duration_ms\": null";
    }
    json += ", \"finished_files\": " + std::to_string(r.finished);
    json += ", \"gaps\": " + std::to_string(r.gaps) + ", \"longest_gap_ms\": " + std::to_string(r.longestGapMs);
    json += ", \"results\": [" + resultJson(r.power) + ", " + resultJson(r.average) + "]";
    json += ", \"findings\": [";
    for (size_t i = 0; i < r.findings.size(); ++i) {
        json += (i > 0 ? ", " : "") + std::string("{\"kind\": ") + jsonString(r.findingKinds[i]) +
                ", \"text\": " + jsonString(r.findings[i]) + "}";
    }
    json += "], \"status\": " + std::to_string(r.findings.empty() ? 0 : 1) + "}\n";
    return json;
}
