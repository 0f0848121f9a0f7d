// Bounds-checked reads of HEIF metadata boxes: derived images' canvas sizes, sequence frame counts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorlin {

// The output size that a derived image item (an image grid or an image overlay) declares in its
// own item data. libheif allocates the whole canvas at this size, whatever size the item's
// properties report, so it must be checked before anything is decoded. `readable` is false when
// the item's data could not be found or is too short to hold the size.
struct DerivedCanvas {
    std::uint32_t itemId = 0;
    bool readable = false;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Reads the canvas of every grid and overlay item of the file's top-level metadata boxes, walking
// the boxes with bounds checks only (nothing is allocated beyond the returned list, whose length
// is bounded by the bytes). An item placed several times gives one canvas per place, an item with
// no place one unreadable canvas. Empty when the file has no readable metadata box or no derived
// items.
std::vector<DerivedCanvas> derivedCanvases(std::span<const std::uint8_t> bytes);

// The number of frames of the file's image sequence (an animation or a burst): the samples of the
// longest track of the top-level movie boxes whose handler is 'pict' (an image sequence) or 'vide'
// (a video) and that refers to no other track (thumbnail, alpha and depth tracks do), counted in its
// sample size box and in the movie fragments that name it. 0 for a file without such a track. The
// boxes are walked with bounds checks only.
std::uint64_t sequenceFrameCount(std::span<const std::uint8_t> bytes);

// A copy of the file in which libheif finds only item references that it can follow, or nothing
// when the file needs no change. libheif 1.15 (Debian 12's) attaches every auxiliary image,
// thumbnail and metadata item to exactly one image and refuses the whole file otherwise ("Too many
// auxiliary image references"), which is what phones now write for gain maps (an ISO 'tmap' tone
// map item, Apple's gain map naming the primary image and the tone map, Exif and XMP naming both).
// Such a reference, when it does not come from the primary image and is not the primary image's
// alpha plane, is renamed in place to 'free', a type no reader follows as a reference; an auxiliary
// image or thumbnail so cut loose, a tone map item and the gain map inputs of a tone map are marked
// hidden in place, so that they are not counted as pictures of their own. Nothing moves (no box
// changes size, so no item location needs fixing), and the primary image's pixels, properties,
// tiles and alpha are untouched.
// A reference box list that libheif would read differently from its box sizes is left alone.
std::optional<std::vector<std::uint8_t>> withFollowableReferences(std::span<const std::uint8_t> bytes);

}  // namespace quorlin
