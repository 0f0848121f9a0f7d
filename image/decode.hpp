// Decoding an image file's first image into a Raster with its EXIF orientation.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "image/failure.hpp"
#include "image/image_limits.hpp"
#include "image/raster.hpp"

namespace quorlin {

// A decoded image: its Raster (unrotated) and the EXIF orientation the file records (1 when it
// records none or a malformed one; not range-checked).
struct DecodedImage {
    Raster raster;
    std::int64_t orientation = 1;
    // Whether `raster` is already turned by `orientation`, as `oriented` turns it (decodeUpright).
    bool upright = false;
};

// Decodes the first image of a JPEG, PNG, TIFF, WebP, HEIF/HEIC, BMP or GIF file, given as the
// bytes of the whole file, into the Raster layout. Checks, in this order, each ending the call with its text: "Unreadable image",
// "Multi-frame images are not supported", "Image decoding failed", "Only 8-bit photos supported;
// higher bit depth left untouched", "RGB or grayscale image required; convert CMYK first",
// "Image pixels unavailable", "Unsupported pixel layout". An RGB image keeps its embedded profile
// (sRGB without one); a grayscale image becomes RGB in sRGB.
// An image larger than `limits` allow is refused ("Unreadable image" or "Image decoding failed",
// as its codec finds it) before its pixels are allocated.
std::expected<DecodedImage, Failure> decodeBytes(std::span<const std::uint8_t> bytes,
                                                 const ImageLimits& limits = ImageLimits::ofThisProcess());

// Like `decodeBytes`, with the same checks and texts, but the raster comes turned upright by the
// file's orientation (`upright` set; `orientation` still the one the file records): the same
// pixels as `oriented` gives for decodeBytes' raster. A JPEG photo is turned as it is decoded, so
// that no second full-size buffer is needed for it.
std::expected<DecodedImage, Failure> decodeUpright(std::span<const std::uint8_t> bytes,
                                                   const ImageLimits& limits = ImageLimits::ofThisProcess());

// Like `decodeBytes`, with the same checks and texts, but decodes the first image at a reduced size
// whose longer side is still at least `minimumLongSide` where the codec can reduce cheaply (JPEG
// DCT scaling); other codecs decode at full size. Meant for thumbnails.
std::expected<DecodedImage, Failure> decodeReduced(std::span<const std::uint8_t> bytes, std::int64_t minimumLongSide,
                                                   const ImageLimits& limits = ImageLimits::ofThisProcess());

}  // namespace quorlin
