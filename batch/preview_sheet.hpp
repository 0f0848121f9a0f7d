// Preview contact sheets: their fixed layout, drawing them and writing them as PNGs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "batch/batch.hpp"
#include "batch/file_system.hpp"
#include "image/failure.hpp"
#include "image/raster.hpp"

namespace quorlin {

// One labelled thumbnail of a contact sheet.
struct PreviewItem {
    Raster thumbnail;  // upright, in its own colour space
    std::string label;
};

// The fixed layout of a contact sheet, in pixels from the sheet's top-left corner.
namespace preview_layout {
inline constexpr std::int64_t columns = 4;
inline constexpr std::int64_t cellWidth = 300;
inline constexpr std::int64_t rowHeight = 240;
inline constexpr std::int64_t sheetWidth = columns * cellWidth;
// Thumbnail box inside a cell: left, top, width, height.
inline constexpr std::int64_t thumbnailLeft = 10;
inline constexpr std::int64_t thumbnailTop = 10;
inline constexpr std::int64_t thumbnailWidth = 280;
inline constexpr std::int64_t thumbnailHeight = 200;
// Label box inside a cell: left, top, width, height.
inline constexpr std::int64_t labelLeft = 10;
inline constexpr std::int64_t labelTop = 212;
inline constexpr std::int64_t labelWidth = 280;
inline constexpr std::int64_t labelHeight = 25;
// Label font size in pixels.
inline constexpr int labelFontPixels = 11;
// The sRGB byte of the background gray (R = G = B), level 0.13 of a gamma 2.2 gray space.
inline constexpr std::uint8_t backgroundLevel = 27;
}  // namespace preview_layout

// Draws a contact sheet of the items into an opaque sRGB Raster, 1200 pixels wide and 240 high
// per started row of four: each thumbnail converted into sRGB, scaled with its aspect kept to fit
// the 280 x 200 box of its cell and centred in it, its label in white under it, wrapped and
// clipped to the 280 x 25 label box, on a dark gray background. Fails with "Preview allocation
// failed" when the canvas cannot be made (no items, or too many for one canvas) and "Preview
// write failed" when the image cannot be drawn (a malformed or oversized thumbnail, memory).
std::expected<Raster, Failure> renderPreviewSheet(std::span<const PreviewItem> items);

// Loads the system's font configuration ahead of the first sheet, so that a run can do it on an
// idle core while its first photo is processed. Optional; safe on any thread.
void prepareTextRendering() noexcept;

// Draws the contact sheet of the items (renderPreviewSheet) and writes it as a new PNG marked
// sRGB named `name` in `folder` with writePngDurably, never replacing a file. Fails with "Preview
// allocation failed" when the canvas cannot be made and "Preview write failed" when the image or
// its PNG cannot be made or written (with the system's error as the cause where it gave one);
// nothing is left at `name` or beside it then.
std::expected<void, BatchError> writePreviewSheet(std::span<const PreviewItem> items, const HeldFolder& folder,
                                               const std::filesystem::path& name,
                                               const FileOperations& files = systemFileOperations());

}  // namespace quorlin
