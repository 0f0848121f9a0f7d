#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "image/icc_profile_check.hpp"
#include "image/image_source.hpp"
#include "image/image_limits.hpp"

namespace quorlin {

namespace {

// gdk-pixbuf decodes every kind of BMP (1 to 32 bits, palettes, bit fields with or without an
// alpha mask, RLE4 and RLE8, top-down and bottom-up). It keeps the fourth byte of a plain 32-bit
// BMP as padding, as the format defines it, and honours an alpha mask only where the header gives
// one. What it does not do is notice a file cut short: it paints the missing rows black (or
// transparent for RLE) and reports success. So the header is read here, and the pixel data is
// checked to be all present before the library is asked to decode it.

constexpr std::uint32_t compressionRgb = 0;
constexpr std::uint32_t compressionRle8 = 1;
constexpr std::uint32_t compressionRle4 = 2;

std::uint32_t little(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i > 0; --i) value = value << 8 | bytes[at + i - 1];
    return value;
}

struct BmpHeader {
    std::uint64_t pixelOffset = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;  // rows, whatever their order
    std::uint32_t bitsPerPixel = 0;
    std::uint32_t compression = compressionRgb;
    std::vector<std::uint8_t> iccProfile;  // a version 5 header's embedded profile
};

std::optional<BmpHeader> readHeader(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t fileHeaderSize = 14;
    if (bytes.size() < fileHeaderSize + 4 || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
    BmpHeader header;
    header.pixelOffset = little(bytes, 10, 4);
    const std::uint32_t infoSize = little(bytes, 14, 4);
    // The info header sizes that Windows and OS/2 define; gdk-pixbuf would wait for (and try to
    // allocate) any other size that a damaged file names.
    constexpr std::array<std::uint32_t, 8> knownSizes{12, 16, 40, 52, 56, 64, 108, 124};
    if (std::ranges::find(knownSizes, infoSize) == knownSizes.end() || bytes.size() < fileHeaderSize + infoSize ||
        little(bytes, 10, 4) < fileHeaderSize + infoSize) {
        return std::nullopt;
    }
    if (infoSize == 12) {
        // The OS/2 1.x header: 16-bit sizes, no compression.
        header.width = little(bytes, 18, 2);
        header.height = little(bytes, 20, 2);
        header.bitsPerPixel = little(bytes, 24, 2);
    } else {
        header.width = static_cast<std::int32_t>(little(bytes, 18, 4));
        header.height = static_cast<std::int32_t>(little(bytes, 22, 4));
        header.bitsPerPixel = little(bytes, 28, 2);
        header.compression = infoSize >= 20 ? little(bytes, 30, 4) : compressionRgb;
        if (header.height < 0) header.height = -header.height;
        // gdk-pixbuf sizes its header buffer by the palette length the header names, read as a
        // signed int: a damaged count asks for gigabytes. A real palette lies between the info
        // header and the pixels.
        if (infoSize >= 36) {
            const std::uint64_t colours = little(bytes, 46, 4);
            if (colours * 4 > header.pixelOffset - fileHeaderSize - infoSize) return std::nullopt;
        }
    }
    if (header.width <= 0 || header.height <= 0 || header.bitsPerPixel == 0 || header.bitsPerPixel > 32) {
        return std::nullopt;
    }
    constexpr std::size_t version5Size = 124;
    constexpr std::uint32_t profileEmbedded = 0x4D424544;  // 'MBED'
    if (infoSize >= version5Size && bytes.size() >= fileHeaderSize + version5Size &&
        little(bytes, fileHeaderSize + 56, 4) == profileEmbedded) {
        // The profile's offset counts from the start of the info header.
        const std::uint64_t at = fileHeaderSize + std::uint64_t{little(bytes, fileHeaderSize + 112, 4)};
        const std::uint64_t size = little(bytes, fileHeaderSize + 116, 4);
        if (at > bytes.size() || size > bytes.size() - at) return std::nullopt;
        header.iccProfile.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        if (!isUsableRgbProfile(header.iccProfile)) header.iccProfile.clear();
    }
    return header;
}

// True when the run-length coded pixels end properly (end of bitmap, or every row ended) before
// the bytes do.
bool rleComplete(std::span<const std::uint8_t> data, const BmpHeader& header) {
    const bool fourBit = header.compression == compressionRle4;
    std::size_t position = 0;
    std::int64_t row = 0;
    std::int64_t column = 0;
    while (position + 2 <= data.size()) {
        const unsigned count = data[position];
        const unsigned code = data[position + 1];
        position += 2;
        if (count > 0) {
            column += count;
        } else if (code == 0) {
            column = 0;
            if (++row >= header.height) return true;
        } else if (code == 1) {
            return true;
        } else if (code == 2) {
            if (position + 2 > data.size()) return false;
            column += data[position];
            row += data[position + 1];
            position += 2;
            if (row >= header.height) return true;
        } else {
            std::size_t literal = fourBit ? (code + 1) / 2 : code;
            literal += literal & 1;  // literal runs are padded to 16 bits
            if (position + literal > data.size()) return false;
            position += literal;
            column += code;
        }
    }
    // Some writers stop after the last pixel of the last row without a closing code.
    return row == header.height - 1 && column >= header.width;
}

bool pixelDataComplete(std::span<const std::uint8_t> bytes, const BmpHeader& header) {
    if (header.pixelOffset >= bytes.size()) return false;
    const auto data = bytes.subspan(static_cast<std::size_t>(header.pixelOffset));
    if (header.compression == compressionRle8 || header.compression == compressionRle4) return rleComplete(data, header);
    // Uncompressed rows (plain or bit fields) are padded to 32 bits.
    const auto rowBytes = (static_cast<std::uint64_t>(header.width) * header.bitsPerPixel + 31) / 32 * 4;
    if (rowBytes > std::numeric_limits<std::uint64_t>::max() / static_cast<std::uint64_t>(header.height)) return false;
    return rowBytes * static_cast<std::uint64_t>(header.height) <= data.size();
}

struct LoaderCloser {
    void operator()(GdkPixbufLoader* loader) const noexcept {
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
};

class BmpSource final : public ImageSource {
public:
    BmpSource(std::span<const std::uint8_t> bytes, BmpHeader header) : bytes_(bytes), header_(std::move(header)) {}

    std::int64_t imageCount() override { return 1; }

    std::optional<DecodedSamples> decodeFirstImage() override {
        // A few bytes of run-length coded data can claim a huge image; refused before allocating.
        if (!withinImageLimits(header_.width, header_.height) || !pixelDataComplete(bytes_, header_)) {
            return std::nullopt;
        }
        const std::unique_ptr<GdkPixbufLoader, LoaderCloser> loader(gdk_pixbuf_loader_new_with_type("bmp", nullptr));
        if (loader == nullptr) return std::nullopt;
        if (!gdk_pixbuf_loader_write(loader.get(), bytes_.data(), bytes_.size(), nullptr) ||
            !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
            return std::nullopt;
        }
        // Owned by the loader; read before the loader goes.
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
        if (pixbuf == nullptr || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
            gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
            return std::nullopt;
        }
        const int width = gdk_pixbuf_get_width(pixbuf);
        const int height = gdk_pixbuf_get_height(pixbuf);
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf) != 0;
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const std::uint8_t* pixels = gdk_pixbuf_read_pixels(pixbuf);
        if (width <= 0 || height <= 0 || channels != (alpha ? 4 : 3) || pixels == nullptr ||
            stride < width * channels) {
            return std::nullopt;
        }

        // gdk-pixbuf keeps straight (not premultiplied) alpha.
        DecodedSamples decoded;
        const auto rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
        decoded.layout = SourceLayout{.width = width,
                                      .height = height,
                                      .bitsPerComponent = 8,
                                      .bitsPerPixel = channels * 8,
                                      .bytesPerRow = static_cast<std::int64_t>(rowBytes),
                                      .model = ColorModel::rgb,
                                      .alphaInfo = alpha ? AlphaInfo::last : AlphaInfo::none,
                                      .byteOrder = ByteOrder::standard};
        decoded.samples = PixelBytes(rowBytes * static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            std::memcpy(decoded.samples.data() + static_cast<std::size_t>(y) * rowBytes,
                        pixels + static_cast<std::ptrdiff_t>(y) * stride, rowBytes);
        }
        decoded.iccProfile = header_.iccProfile;
        return decoded;
    }

private:
    std::span<const std::uint8_t> bytes_;
    BmpHeader header_;
};

}  // namespace

std::unique_ptr<ImageSource> openBmpSource(std::span<const std::uint8_t> bytes) {
    auto header = readHeader(bytes);
    if (!header) return nullptr;
    return std::make_unique<BmpSource>(bytes, std::move(*header));
}

}  // namespace quorlin
