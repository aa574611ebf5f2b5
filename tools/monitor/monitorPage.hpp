// The monitor's page, embedded in the binary at build time from
// tools/monitor/page.
#pragma once

#include <cstddef>

struct MonitorAsset {
    const char* path;  // where it is served, "/app.js"
    const char* bytes;
    size_t size;
    const char* type;  // its Content-Type
};

// The page's files, the page itself (index.html) first.
extern const MonitorAsset monitorAssets[];
extern const size_t monitorAssetCount;
