/*
 * Passes the whole input to exifOrientation and drops the answer, so any returned value passes.
 */
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/exif_orientation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    (void)quorlin::exifOrientation(bytes);
    return 0;
}
