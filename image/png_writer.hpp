#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "image/failure.hpp"
#include "image/raster.hpp"

namespace quorlin {

// Encodes a Raster as a PNG: 8-bit RGBA (colour type 6), not interlaced, lossless, the Raster's
// profile embedded byte-identical in iCCP (an sRGB chunk for the named sRGB space), and no other
// metadata. Fails with "Could not create image" for a malformed Raster.
std::expected<std::vector<std::uint8_t>, Failure> encodePng(const Raster& raster);

// Writes the Raster as a PNG file at `file`, creating or truncating it. Fails with "Cannot create
// PNG" when the file cannot be created, "Could not create image" for a malformed Raster, and
// "PNG write failed (check free disk space)" when encoding or writing fails. Does not remove a
// partly written file.
std::expected<void, Failure> save(const Raster& raster, const std::filesystem::path& file);

}  // namespace quorlin
