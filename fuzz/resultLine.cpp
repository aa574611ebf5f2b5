// Arbitrary doubles through writeDataInFile: the line must be what snprintf
// with "%f" gives for each value, joined by " , " and ended by a newline.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fileGestion.hpp"
#include "fuzzSupport.hpp"
#include "reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace fuzz_support;
    double values[16];
    const size_t count = std::min<size_t>(size / sizeof(double), 16);
    std::memcpy(values, data, count * sizeof(double));
    const std::string path = scratchDir() + "/results.csv";
    std::remove(path.c_str());
    writeDataInFile(path.c_str(), values, static_cast<int32_t>(count));

    const std::string expected =
        count > 0 ? testing_support::resultLine(std::vector<double>(values, values + count)) : "";
    check(readBytes(path) == expected, "the line is the values as \"%f\" writes them");
    return 0;
}
