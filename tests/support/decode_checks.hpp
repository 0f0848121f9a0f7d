// GoogleTest checks shared by the decoder tests.
#pragma once

#include <cstdint>
#include <vector>

#include "image/decode.hpp"

namespace quorlin::test_support {

// The decoded Raster's pixel bytes.
std::vector<std::uint8_t> pixelsOf(const DecodedImage& image);

// Decoding the file, saving the Raster as a PNG and decoding that PNG gives back the same size,
// pixels and colour space.
void expectSurvivesPng(const std::vector<std::uint8_t>& file);

}  // namespace quorlin::test_support
