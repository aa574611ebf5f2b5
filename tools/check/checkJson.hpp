// What a check of a workspace found, as one JSON object for scripts, and the
// JSON object of a check that could not be made. Every path and text in them
// is made valid UTF-8 by jsonSafeText.
#pragma once

#include <string>

#include "checkReport.hpp"

// The summary and the findings as one JSON object, ended by a newline.
std::string reportJson(const CheckReport& report);

// The JSON object of a check that failed before its report: {"error":
// MESSAGE, "workdir", "raw_data_dir", "status": STATUS}, ended by a newline.
std::string errorJson(const CheckReport& report, const std::string& message, int status);
