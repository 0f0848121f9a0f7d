// savePng: a Raster written as a PNG file for tests and benchmarks.
#pragma once

// Writes a Raster as a PNG file for tests and benchmarks, the way the batch streams a photo: the
// encoder's default settings through a BufferedFileSink into a plain file.

#include <expected>
#include <filesystem>

#include "image/failure.hpp"
#include "image/raster.hpp"

namespace quorlin::test_support {

// Writes the Raster as a PNG file at `file`, creating or truncating it. Fails with "Cannot create
// PNG" when the file cannot be created, "Could not create image" for a malformed Raster, and
// "PNG write failed (check free disk space)" when encoding or writing fails. Does not remove a
// partly written file.
std::expected<void, Failure> savePng(const Raster& raster, const std::filesystem::path& file);

}  // namespace quorlin::test_support
