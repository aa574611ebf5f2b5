#include "rawDataArray.hpp"

#include <cstdlib>

namespace {

void releaseRows(int64_t* const* rows, size_t count)
{
    for (size_t r = 0; r < count; ++r) {
        std::free(rows[r]);
    }
}

}  // namespace

RawDataArray get(int32_t rowCount, int32_t rowLength)
{
    const size_t rows = rowCount > 0 ? static_cast<size_t>(rowCount) : 0;
    const size_t slots = rowLength > 0 ? static_cast<size_t>(rowLength) : 0;
    // At least one entry and one slot, so that an empty array is still a valid
    // allocation and not a null result.
    auto array = static_cast<RawDataArray>(std::calloc(rows > 0 ? rows : 1, sizeof(int64_t*)));
    if (array == nullptr) {
        return nullptr;
    }
    for (size_t r = 0; r < rows; ++r) {
        array[r] = static_cast<int64_t*>(std::calloc(slots > 0 ? slots : 1, sizeof(int64_t)));
        if (array[r] == nullptr) {
            releaseRows(array, r);
            std::free(array);
            return nullptr;
        }
    }
    return array;
}

void freeArray(RawDataArray array, int32_t rowCount)
{
    if (array == nullptr) {
        return;
    }
    releaseRows(array, rowCount > 0 ? static_cast<size_t>(rowCount) : 0);
    std::free(array);
}
