// Decoding an image file by its path, for tests and benchmarks (the product reads files through
// its file layer and decodes bytes).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "image/decode.hpp"

namespace quorlin::test_support {

// Every byte of the regular file at `file`; nothing when it is not one or cannot be read.
std::optional<std::vector<std::uint8_t>> fileBytes(const std::filesystem::path& file);

// decodeBytes over the whole file at `file`; "Unreadable image" when it is not a regular file or
// cannot be read.
std::expected<DecodedImage, Failure> decodeFile(const std::filesystem::path& file);

}  // namespace quorlin::test_support
