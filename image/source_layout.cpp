/*
 * Checks a decoder's description of its samples against the bytes it handed over, then builds
 * tightly packed 8-bit RGBA with straight alpha. The checks come before any pixel is read, because
 * the offset arithmetic after them relies on their bounds. Samples already in the target form are
 * moved into the Raster. The others go through one loop, driven by byte offsets worked out once
 * from model, alpha position and byte order.
 */
#include "image/source_layout.hpp"

#include <array>
#include <limits>

#include "image/premultiply.hpp"

namespace quorlin {

namespace {

bool hasAlpha(AlphaInfo info) {
    return info == AlphaInfo::premultipliedLast || info == AlphaInfo::premultipliedFirst ||
           info == AlphaInfo::last || info == AlphaInfo::first;
}

// noneSkipFirst belongs here although it has no alpha: its unused leading byte still moves the
// colours along by one.
bool alphaFirst(AlphaInfo info) {
    return info == AlphaInfo::premultipliedFirst || info == AlphaInfo::first || info == AlphaInfo::noneSkipFirst;
}

bool premultiplied(AlphaInfo info) {
    return info == AlphaInfo::premultipliedLast || info == AlphaInfo::premultipliedFirst;
}

// Byte offsets of alpha, red, green and blue inside one source pixel.
struct ChannelOffsets {
    std::int64_t alpha, red, green, blue;
};

// Offsets are laid out in standard order and then mirrored within the pixel for little32. With
// premultipliedFirst and 4 bytes, alpha, red, green, blue at 0, 1, 2, 3 become 3, 2, 1, 0. Gray
// points all three colours at the same byte.
ChannelOffsets channelOffsets(const SourceLayout& layout, std::int64_t bytesPerPixel) {
    const std::int64_t first = alphaFirst(layout.alphaInfo) ? 1 : 0;
    const bool gray = layout.model == ColorModel::monochrome;
    std::array<std::int64_t, 4> offsets{first != 0 ? 0 : bytesPerPixel - 1, first, gray ? first : first + 1,
                                        gray ? first : first + 2};
    // Exactly the depths that integer division by 8 turns into 4 bytes per pixel.
    const bool reversed = layout.bitsPerPixel >= 32 && layout.bitsPerPixel <= 39 &&
                          layout.byteOrder == ByteOrder::little32;
    if (reversed) {
        for (auto& offset : offsets) offset = bytesPerPixel - 1 - offset;
    }
    return {offsets[0], offsets[1], offsets[2], offsets[3]};
}

bool alreadyRasterLayout(const SourceLayout& layout) {
    return layout.model == ColorModel::rgb && layout.bitsPerPixel == 32 && layout.alphaInfo == AlphaInfo::last &&
           layout.byteOrder != ByteOrder::little32 && layout.bytesPerRow == layout.width * 4;
}

}  // namespace

std::expected<Raster, Failure> rasterFromSamples(const SourceLayout& layout, PixelBytes&& samples, ColorSpace space) {
    if (layout.bitsPerComponent != 8) return std::unexpected(Failure(failure_text::only8Bit));
    if (layout.model != ColorModel::rgb && layout.model != ColorModel::monochrome) {
        return std::unexpected(Failure(failure_text::rgbOrGrayRequired));
    }

    const std::int64_t width = layout.width;
    const std::int64_t height = layout.height;
    const std::int64_t bytesPerPixel = layout.bitsPerPixel / 8;
    constexpr auto limit = std::numeric_limits<std::int64_t>::max() / 8;
    // Dividing the limit by height, after height > 0 has been tested, bounds the products without
    // computing them; the factor 8 in `limit` leaves room for width * height * 4.
    const bool sizesSound = width > 0 && height > 0 && width <= limit / height && layout.bytesPerRow > 0 &&
                            layout.bytesPerRow <= limit / height &&
                            layout.bytesPerRow >= width * std::max<std::int64_t>(bytesPerPixel, 1);
    // The last row needs its pixels but not its padding: width 10, 3 bytes per pixel, stride 32
    // and height 2 need 32 + 30 = 62 bytes.
    if (samples.empty() || !sizesSound ||
        samples.size() < static_cast<std::uint64_t>(layout.bytesPerRow * (height - 1) +
                                                     width * std::max<std::int64_t>(bytesPerPixel, 1))) {
        return std::unexpected(Failure(failure_text::pixelsUnavailable));
    }
    const bool gray = layout.model == ColorModel::monochrome;
    if ((gray && (bytesPerPixel < 1 || bytesPerPixel > 2)) || (!gray && (bytesPerPixel < 3 || bytesPerPixel > 4))) {
        return std::unexpected(Failure(failure_text::unsupportedLayout));
    }

    if (alreadyRasterLayout(layout)) {
        // A longer buffer is accepted, so bytes after the last pixel are cut off here.
        samples.resize(static_cast<std::size_t>(width * height * 4));
        return Raster{width, height, std::move(samples), std::move(space)};
    }

    const bool alpha = hasAlpha(layout.alphaInfo);
    const bool premultipliedAlpha = premultiplied(layout.alphaInfo);
    const ChannelOffsets at = channelOffsets(layout, bytesPerPixel);
    PixelBytes pixels(static_cast<std::size_t>(width * height * 4));
    const std::uint8_t* source = samples.data();
    std::uint8_t* out = pixels.data();
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = source + y * layout.bytesPerRow;
        for (std::int64_t x = 0; x < width; ++x, out += 4) {
            const std::uint8_t* s = row + x * bytesPerPixel;
            const std::uint8_t a = alpha ? s[at.alpha] : 255;
            std::uint8_t r = s[at.red];
            std::uint8_t g = s[at.green];
            std::uint8_t b = s[at.blue];
            // Alpha 0 leaves no ratio to undo, so the colour bytes are then copied as stored.
            if (premultipliedAlpha && a != 0) {
                r = unpremultiplied(r, a);
                g = unpremultiplied(g, a);
                b = unpremultiplied(b, a);
            }
            out[0] = r;
            out[1] = g;
            out[2] = b;
            out[3] = a;
        }
    }
    return Raster{width, height, std::move(pixels), std::move(space)};
}

}  // namespace quorlin
