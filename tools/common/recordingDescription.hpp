// recording.conf: the description of a recording, given once in its working
// directory for every tool: the scale and unit of a count, the eight
// channels' labels, the subject, the recording's text, and optionally the
// transducer and the prefilter of the BDF+ header. Lines are `key = value`;
// blank lines and lines whose first character other than a blank is '#' are
// left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "failure.hpp"
#include "toolArguments.hpp"

struct RecordingDescription {
    bool scaled = false;  // scale and unit were given (always together)
    double scale = 1.0;   // units per count
    std::string unit;
    std::vector<std::string> labels;  // eight, or none given
    std::string subject;              // each empty when not given
    std::string recording;
    std::string transducer;
    std::string prefilter;
};

// The path of recording.conf in `workDir`.
std::string recordingDescriptionPath(const std::string& workDir);

// Reads `text` as eight comma-separated labels, each trimmed of blanks and
// 1 to 16 printable ASCII characters, all different. Why not when they are
// not ("label 3 is empty", ...), `labels` then left as it was.
Refusal parseLabels(std::string_view text, std::vector<std::string>& labels);

// Reads the description at `path` into `description`; a missing file
// describes nothing. Returns done when it was read whole; usage after
// telling "<path> line N: <why>" when a line is bad (an unknown or repeated
// key, a value the export would refuse, a scale without a unit); failed
// after telling "cannot read <path>: <reason>" when it cannot be read. On
// either `description` is left as it was: a tool never runs with half of
// one.
Step readRecordingDescription(const std::string& path, RecordingDescription& description);
