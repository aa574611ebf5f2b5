// The check of events.csv beside the result files: lines that are no event,
// events out of time order, and events outside the recording's span.
#pragma once

#include <string>

#include "checkReport.hpp"

// Reads events.csv of `workDir` (a missing one holds no events) and adds to
// `report` its count and a finding for each line that is no event, each
// event earlier than the one before it, and each event before the first row
// or after the latest row, or each event at all when there is no row, a few
// of each told by line and the rest counted. A file that cannot be read is a finding too.
// Reads only; never writes.
void checkEvents(const std::string& workDir, CheckReport& report);
