// The monitor's page, embedded in the binary at build time from
// tools/monitor/page.
#pragma once

#include <cstddef>

struct MonitorAsset {
    const char* bytes;
    size_t size;
    const char* type;  // its Content-Type
};

extern const MonitorAsset monitorIndexHtml;
extern const MonitorAsset monitorAppJs;
extern const MonitorAsset monitorStyleCss;
