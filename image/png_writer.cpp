#include "image/png_writer.hpp"

namespace quorlin {

std::expected<std::vector<std::uint8_t>, Failure> encodePng(const Raster& raster) {
    (void)raster;
    return std::unexpected(Failure(failure_text::couldNotCreateImage));
}

std::expected<void, Failure> save(const Raster& raster, const std::filesystem::path& file) {
    (void)raster;
    (void)file;
    return std::unexpected(Failure(failure_text::cannotCreatePng));
}

}  // namespace quorlin
