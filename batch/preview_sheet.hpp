#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "image/failure.hpp"
#include "image/raster.hpp"

namespace quorlin {

// One labelled thumbnail of a contact sheet.
struct PreviewItem {
    Raster thumbnail;  // upright, in its own colour space
    std::string label;
};

// Draws a contact sheet of the items (four to a row, labels under the images, dark background),
// converted into sRGB, and writes it as a PNG marked sRGB at `file`. Fails with "Preview
// allocation failed" when the canvas cannot be made and "Preview write failed" when the image
// or its PNG cannot be made or written.
std::expected<void, Failure> previewSheet(std::span<const PreviewItem> items, const std::filesystem::path& file);

}  // namespace quorlin
