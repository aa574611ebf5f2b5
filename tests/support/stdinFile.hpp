// Standard input read from a file, for a run of acquisition inside a test, a
// fuzz target or a benchmark.
#pragma once

namespace testing_support {

// Makes descriptor 0, which acquisition reads, the file at `path`; false when
// it cannot be opened.
bool pointStdinAt(const char* path);

}  // namespace testing_support
