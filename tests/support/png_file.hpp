// savePng: a Raster written as a PNG file for tests and benchmarks.
#pragma once

// Writes a Raster as a PNG for tests, benchmarks and fuzzers with the encoder's default settings:
// into a plain file the way the batch streams a photo (through a BufferedFileSink), or in memory.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "image/failure.hpp"
#include "image/raster.hpp"

namespace quorlin::test_support {

// Writes the Raster as a PNG file at `file`, creating or truncating it. Fails with "Cannot create
// PNG" when the file cannot be created, "Could not create image" for a malformed Raster, and
// "PNG write failed (check free disk space)" when encoding or writing fails. Does not remove a
// partly written file.
std::expected<void, Failure> savePng(const Raster& raster, const std::filesystem::path& file);

// Encodes a Raster as a PNG in memory, as writePng with the default encoding: lossless, the
// Raster's profile embedded byte-identical in iCCP (an sRGB chunk for the named sRGB space), and
// no other metadata. Fails with "Could not create image" for a malformed Raster and "PNG write
// failed (check free disk space)" when encoding fails.
std::expected<std::vector<std::uint8_t>, Failure> encodePng(const Raster& raster);

}  // namespace quorlin::test_support
