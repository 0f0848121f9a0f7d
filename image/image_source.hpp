// ImageSource, the interface every codec implements, and the codecs' entry points.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "image/image_limits.hpp"
#include "image/pixel_bytes.hpp"
#include "image/source_layout.hpp"

namespace quorlin {

// The samples of an image's first frame as a codec decoded them, with what the file says about them.
struct DecodedSamples {
    SourceLayout layout;
    // bytesPerRow * height bytes, top row first; empty when the codec library cannot deliver samples
    // of the depth the layout declares (decode refuses those for their depth)
    PixelBytes samples;
    std::vector<std::uint8_t> iccProfile;  // the embedded profile, empty when there is none
    std::int64_t orientation = 1;          // EXIF orientation of the first image, 1 when absent or malformed
    // Whether the samples are already turned by `orientation` (decodeFirstImageUpright), the layout
    // describing them turned.
    bool upright = false;
};

// One image file opened by a codec over bytes that the caller keeps alive for the source's life.
// Codecs live in image/codecs/; nothing outside image/ includes a codec library.
class ImageSource {
public:
    virtual ~ImageSource() = default;
    ImageSource() = default;
    ImageSource(const ImageSource&) = delete;
    ImageSource& operator=(const ImageSource&) = delete;

    // Number of images (frames, pages, top-level items) in the file.
    virtual std::int64_t imageCount() = 0;

    // Decodes the first image at full size, or nothing when its pixels cannot be fully decoded
    // (a truncated or corrupt file, or any corrupt-data warning of the codec library).
    virtual std::optional<DecodedSamples> decodeFirstImage() = 0;

    // Decodes the first image at a reduced size whose longer side is still at least
    // `minimumLongSide` (or full size when the codec cannot reduce cheaply). Same failure rule.
    virtual std::optional<DecodedSamples> decodeFirstImageReduced(std::int64_t minimumLongSide) {
        (void)minimumLongSide;
        return decodeFirstImage();
    }

    // Decodes the first image at full size, turned by its orientation where the codec can do that
    // as it decodes (then `upright` is set), else as decodeFirstImage. Same failure rule.
    virtual std::optional<DecodedSamples> decodeFirstImageUpright() { return decodeFirstImage(); }
};

// Opens the bytes with the codec their signature names; nothing when no codec recognises them or
// the codec cannot open them. The source decodes within `limits`: a larger image is refused before
// its pixels are allocated, at open or at decode.
std::unique_ptr<ImageSource> openImageSource(std::span<const std::uint8_t> bytes,
                                             const ImageLimits& limits = ImageLimits::ofThisProcess());

// The codecs, each over bytes that outlive the source and within `limits`; nothing when the bytes
// are not theirs or cannot be opened.
std::unique_ptr<ImageSource> openJpegSource(std::span<const std::uint8_t> bytes, const ImageLimits& limits);
std::unique_ptr<ImageSource> openPngSource(std::span<const std::uint8_t> bytes, const ImageLimits& limits);
std::unique_ptr<ImageSource> openTiffSource(std::span<const std::uint8_t> bytes, const ImageLimits& limits);
std::unique_ptr<ImageSource> openWebpSource(std::span<const std::uint8_t> bytes, const ImageLimits& limits);
std::unique_ptr<ImageSource> openHeifSource(std::span<const std::uint8_t> bytes, const ImageLimits& limits);
std::unique_ptr<ImageSource> openBmpSource(std::span<const std::uint8_t> bytes, const ImageLimits& limits);
std::unique_ptr<ImageSource> openGifSource(std::span<const std::uint8_t> bytes, const ImageLimits& limits);

}  // namespace quorlin
