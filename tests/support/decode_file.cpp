/*
 * Reads a regular file whole into memory and decodes it, turning a file that can't be read into
 * the same failure type that decoding reports.
 */
#include "support/decode_file.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace quorlin::test_support {

std::optional<std::vector<std::uint8_t>> fileBytes(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Checked after the copy, since the iterators stop on a read error just as at the end.
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::expected<DecodedImage, Failure> decodeFile(const std::filesystem::path& file) {
    const auto bytes = fileBytes(file);
    if (!bytes) return std::unexpected(Failure(failure_text::unreadableImage));
    return decodeBytes(*bytes);
}

}  // namespace quorlin::test_support
