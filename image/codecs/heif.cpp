#include <libheif/heif.h>

#include <algorithm>
#include <cstring>

#include "image/byte_order.hpp"
#include "image/codecs/heif_boxes.hpp"
#include "image/handle.hpp"
#include "image/icc_profile_check.hpp"
#include "image/image_source.hpp"
#include "image/image_limits.hpp"

namespace quorlin {

namespace {

// Neither side of a decoded image may exceed this many pixels (libheif refuses larger ones while
// reading the file, before any pixel memory is allocated).
constexpr int maximumSide = 32768;

using ContextHandle = std::unique_ptr<heif_context, Deleter<heif_context_free>>;

bool ok(const heif_error& error) { return error.code == heif_error_Ok; }

// The embedded ICC profile of the image, empty for an nclx description (sRGB-like) or none.
// A gray profile is dropped too: the pixels are handed over as RGB with R = G = B, which is
// the sRGB grayscale that a monochrome image becomes anyway.
std::vector<std::uint8_t> iccProfile(const heif_image_handle* handle) {
    const auto type = heif_image_handle_get_color_profile_type(handle);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return {};
    std::vector<std::uint8_t> profile(heif_image_handle_get_raw_color_profile_size(handle));
    if (profile.empty() || !ok(heif_image_handle_get_raw_color_profile(handle, profile.data()))) return {};
    constexpr std::size_t colourSpaceAt = 16;
    if (profile.size() >= colourSpaceAt + 4 && std::memcmp(profile.data() + colourSpaceAt, "GRAY", 4) == 0) return {};
    if (!isUsableRgbProfile(profile)) return {};
    return profile;
}

// libheif sizes a grid or overlay canvas by the item's own description, not by the size it reports
// for the image (the spatial extent property, which the image limits are checked against). A
// file where the two differ made libheif allocate 700 MB for an image that claimed 16 x 16. So the
// primary image's canvas must be exactly the size it reports, and every other canvas (a grid may
// be a tile of another) must be within `limits`; a canvas whose description cannot be read is
// refused, as libheif would not find it either.
bool canvasesAreSound(const std::vector<DerivedCanvas>& canvases, heif_item_id primary,
                      const heif_image_handle* handle, const ImageLimits& limits) {
    return std::ranges::all_of(canvases, [&](const DerivedCanvas& canvas) {
        if (!canvas.readable || !limits.admit(canvas.width, canvas.height)) return false;
        return canvas.itemId != primary || (canvas.width == heif_image_handle_get_ispe_width(handle) &&
                                            canvas.height == heif_image_handle_get_ispe_height(handle));
    });
}

class HeifSource final : public ImageSource {
public:
    // `followable`, when not empty, holds the bytes that the context reads in place of the file's.
    HeifSource(std::vector<std::uint8_t> followable, ContextHandle context, std::vector<DerivedCanvas> canvases,
               std::int64_t sequenceFrames, const ImageLimits& limits)
        : followable_(std::move(followable)), context_(std::move(context)), canvases_(std::move(canvases)),
          sequenceFrames_(sequenceFrames), limits_(limits) {}

    // Top-level images only (thumbnails, alpha and depth planes belong to their image), and the
    // frames of an image sequence: an animation's still cover image is one picture of several.
    std::int64_t imageCount() override {
        return heif_context_get_number_of_top_level_images(context_.get()) + sequenceFrames_;
    }

    std::optional<DecodedSamples> decodeFirstImage() override {
        heif_image_handle* rawHandle = nullptr;
        if (!ok(heif_context_get_primary_image_handle(context_.get(), &rawHandle)) || rawHandle == nullptr) {
            return std::nullopt;
        }
        const std::unique_ptr<const heif_image_handle, Deleter<heif_image_handle_release>> handle(rawHandle);

        if (!limits_.admit(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()))) {
            return std::nullopt;
        }
        heif_item_id primary = 0;
        if (!ok(heif_context_get_primary_image_ID(context_.get(), &primary)) ||
            !canvasesAreSound(canvases_, primary, handle.get(), limits_)) {
            return std::nullopt;
        }
        const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
        const bool premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle.get()) != 0;
        const bool deep = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
        // Deeper images are decoded at their depth, so that they are described truthfully (and refused).
        const auto chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                 : heif_chroma_interleaved_RGBA;

        const std::unique_ptr<heif_decoding_options, Deleter<heif_decoding_options_free>> options(
            heif_decoding_options_alloc());
        if (options == nullptr) return std::nullopt;
        // Corrupt data is an error rather than a best-effort picture.
        options->strict_decoding = 1;
        // The file's rotation, mirroring and cropping are applied while decoding (transformations
        // are not ignored), so the pixels come out upright as the file means them. The orientation
        // therefore stays 1: an EXIF orientation inside a HEIF must never be applied on top of its
        // own transformations.
        options->ignore_transformations = 0;
        heif_image* rawImage = nullptr;
        if (!ok(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get())) ||
            rawImage == nullptr) {
            return std::nullopt;
        }
        const std::unique_ptr<const heif_image, Deleter<heif_image_release>> image(rawImage);

        const int width = heif_image_get_primary_width(image.get());
        const int height = heif_image_get_primary_height(image.get());
        int stride = 0;
        const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
        const int bytesPerPixel = deep ? (alpha ? 8 : 6) : 4;
        if (plane == nullptr || width <= 0 || height <= 0 || stride < width * bytesPerPixel) return std::nullopt;

        DecodedSamples decoded;
        const auto rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel);
        decoded.layout = SourceLayout{
            .width = width,
            .height = height,
            .bitsPerComponent = deep ? 16 : 8,
            .bitsPerPixel = bytesPerPixel * 8,
            .bytesPerRow = static_cast<std::int64_t>(rowBytes),
            .model = ColorModel::rgb,
            // Without an alpha channel libheif fills the fourth byte with 255.
            .alphaInfo = premultiplied ? AlphaInfo::premultipliedLast : (alpha || !deep ? AlphaInfo::last : AlphaInfo::none),
            .byteOrder = deep ? ByteOrder::little16 : ByteOrder::standard};
        decoded.samples = PixelBytes(rowBytes * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            std::memcpy(decoded.samples.data() + static_cast<std::size_t>(y) * rowBytes,
                        plane + static_cast<std::ptrdiff_t>(y) * stride, rowBytes);
        }
        decoded.iccProfile = iccProfile(handle.get());
        decoded.orientation = 1;
        return decoded;
    }

private:
    // Declared first, so that it outlives the context that reads it without a copy.
    std::vector<std::uint8_t> followable_;
    ContextHandle context_;
    std::vector<DerivedCanvas> canvases_;
    std::int64_t sequenceFrames_;
    ImageLimits limits_;
};

// A HEIF file that libheif refuses to read, yet that recognisably holds pictures whose pixels
// cannot be had: a file cut short (its last box runs past the end of the bytes), which is one image
// whose decoding fails rather than an unreadable file, or a bare image sequence without a still
// image item, which counts its frames.
class UndecodableHeifSource final : public ImageSource {
public:
    explicit UndecodableHeifSource(std::int64_t count) : count_(count) {}
    std::int64_t imageCount() override { return count_; }
    std::optional<DecodedSamples> decodeFirstImage() override { return std::nullopt; }

private:
    std::int64_t count_;
};

// Walks the top-level boxes; true when one of them (or its header) extends beyond the bytes.
bool cutShort(std::span<const std::uint8_t> bytes) {
    std::size_t position = 0;
    while (position < bytes.size()) {
        const std::size_t left = bytes.size() - position;
        if (left < 8) return true;
        std::uint64_t size = readBigEndian32(bytes.data() + position);
        std::uint64_t header = 8;
        if (size == 0) return false;  // the box runs to the end of the file, whatever its length
        if (size == 1) {
            if (left < 16) return true;
            size = readBigEndian(bytes.data() + position + 8, 8);
            header = 16;
        }
        if (size < header) return false;
        if (size > left) return true;
        position += static_cast<std::size_t>(size);
    }
    return false;
}

}  // namespace

std::unique_ptr<ImageSource> openHeifSource(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
    ContextHandle context(heif_context_alloc());
    if (context == nullptr) return nullptr;
    heif_context_set_maximum_image_size_limit(context.get(), maximumSide);
    // Any count beyond two is as refused as two; the bound keeps the sum with the items in range.
    const auto frames = static_cast<std::int64_t>(std::min<std::uint64_t>(sequenceFrameCount(bytes), 1u << 30));
    // Debian 12's libheif refuses a whole file for one gain map, depth map or metadata reference
    // that it cannot attach to a single image, which is how phones now write them. Such a file is
    // read from a copy in which those references are renamed and their items hidden, in place
    // (see withFollowableReferences): the copy differs from the file only in a few type and flag
    // bytes that none of the primary image's own boxes holds, so its pixels, turn and profile are
    // the file's.
    std::vector<std::uint8_t> followable = withFollowableReferences(bytes).value_or(std::vector<std::uint8_t>{});
    const auto seen = followable.empty() ? bytes : std::span<const std::uint8_t>(followable);
    if (!ok(heif_context_read_from_memory_without_copy(context.get(), seen.data(), seen.size(), nullptr))) {
        if (frames > 0) return std::make_unique<UndecodableHeifSource>(frames);
        if (cutShort(bytes)) return std::make_unique<UndecodableHeifSource>(1);
        return nullptr;
    }
    return std::make_unique<HeifSource>(std::move(followable), std::move(context), derivedCanvases(bytes), frames,
                                        limits);
}

}  // namespace quorlin
