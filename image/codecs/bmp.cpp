#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include "image/byte_order.hpp"
#include "image/icc_profile_check.hpp"
#include "image/image_source.hpp"
#include "image/image_limits.hpp"

namespace quorlin {

namespace {

// Reads the header generations of Windows (BITMAPINFOHEADER and its V2 to V5 extensions) and OS/2
// (the 12-byte 1.x header and the 16- to 64-byte 2.x header), palettes of 1, 2, 4 and 8 bits, 16-
// and 32-bit pixels with default or given bit fields, 24-bit pixels, RLE8, RLE4 and the OS/2 RLE24.
// Every pixel of the result is written, from the file or (where run-length codes skip it) as
// transparent, or the decode fails.

constexpr std::size_t fileHeaderSize = 14;
constexpr std::uint32_t coreHeaderSize = 12;

// Compression codes. OS/2 2.x headers give 3 and 4 other meanings than Windows does.
constexpr std::uint32_t codeRgb = 0;
constexpr std::uint32_t codeRle8 = 1;
constexpr std::uint32_t codeRle4 = 2;
constexpr std::uint32_t codeBitFields = 3;  // OS/2: Huffman 1D
constexpr std::uint32_t codeJpeg = 4;       // OS/2: RLE24
constexpr std::uint32_t codePng = 5;
constexpr std::uint32_t codeAlphaBitFields = 6;
constexpr std::uint32_t codeCmyk = 11;
constexpr std::uint32_t codeCmykRle8 = 12;
constexpr std::uint32_t codeCmykRle4 = 13;

// Colour space types of a V4 or V5 header.
constexpr std::uint32_t profileEmbedded = 0x4D424544;  // 'MBED'
constexpr std::uint32_t profileLinked = 0x4C494E4B;    // 'LINK'

enum class Coding { rows, rle8, rle4, rle24 };

// How the bits of one pixel of uncompressed rows become a colour.
enum class PixelKind {
    indexed,  // 1, 2, 4 or 8 bits: a palette index
    bgr24,    // blue, green, red bytes
    masked,   // 16 or 32 bits cut into channels by bit masks
    rgba64,   // four signed 2.13 fixed-point channels (blue, green, red, alpha) in linear light
    cmyk32,   // four bytes of ink, handed over as they are
};

// One channel of a masked pixel: (pixel & mask) >> shift is a value of `width` bits.
struct Channel {
    std::uint32_t mask = 0;
    unsigned shift = 0;
    unsigned width = 0;
};

struct BmpFormat {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool topDown = false;
    unsigned bitsPerPixel = 0;
    Coding coding = Coding::rows;
    PixelKind kind = PixelKind::indexed;
    bool cmyk = false;                // the pixels (or the palette's entries) are ink, not light
    std::array<Channel, 4> channels;  // red, green, blue, alpha (alpha's mask 0: opaque)
    std::uint64_t paletteAt = 0;
    std::size_t paletteEntrySize = 4;
    std::size_t paletteEntries = 0;
    std::uint64_t pixelsAt = 0;
    bool undecodable = false;
    bool alphaMayBePadding = false;  // uncompressed 32-bit with an alpha mask: all alpha 0 is opaque
    std::vector<std::uint8_t> iccProfile;

    // A channel wider than 8 bits: the samples are handed over at 16 bits for the caller to refuse.
    bool deep() const {
        return kind == PixelKind::rgba64 ||
               (kind == PixelKind::masked &&
                std::ranges::any_of(channels, [](const Channel& c) { return c.width > 8; }));
    }
};

// A mask must be one run of bits inside the pixel.
std::optional<Channel> channelOf(std::uint32_t mask, unsigned bitsPerPixel) {
    if (mask == 0) return Channel{};
    if (bitsPerPixel < 32 && mask >> bitsPerPixel != 0) return std::nullopt;
    Channel channel{.mask = mask, .shift = static_cast<unsigned>(std::countr_zero(mask))};
    const std::uint32_t run = mask >> channel.shift;
    if ((run & (run + 1)) != 0) return std::nullopt;
    channel.width = static_cast<unsigned>(std::popcount(run));
    return channel;
}

bool setChannels(BmpFormat& format, const std::array<std::uint32_t, 4>& masks) {
    for (std::size_t i = 0; i < masks.size(); ++i) {
        const auto channel = channelOf(masks[i], format.bitsPerPixel);
        if (!channel) return false;
        format.channels[i] = *channel;
    }
    // Red, green and blue must each be there, and no two channels may share a bit.
    const bool colours = std::ranges::all_of(format.channels.begin(), format.channels.begin() + 3,
                                             [](const Channel& c) { return c.width > 0; });
    std::uint32_t seen = 0;
    for (const auto mask : masks) {
        if ((seen & mask) != 0) return false;
        seen |= mask;
    }
    return colours;
}

// The info header's size and the generation it tells: a 12-byte OS/2 1.x header (`core`), a
// Windows header of one of the known sizes, or an OS/2 2.x header (`os2`). Nothing when the bytes
// hold no BMP file header or no info header of these sizes.
struct InfoHeader {
    std::uint32_t size = 0;
    bool core = false;
    bool os2 = false;
};

std::optional<InfoHeader> infoHeaderOf(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < fileHeaderSize + 4 || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
    const std::uint32_t infoSize = readLittleEndian32(bytes.data() + fileHeaderSize);
    const bool core = infoSize == coreHeaderSize;
    constexpr std::array<std::uint32_t, 5> windowsSizes{40, 52, 56, 108, 124};
    const bool windows = std::ranges::find(windowsSizes, infoSize) != windowsSizes.end();
    // OS/2 2.x headers may be cut short at any 4-byte field from the bit count on; a 40-byte one
    // cannot be told from a Windows header and is read as one.
    const bool os2 = !windows && infoSize >= 16 && infoSize <= 64 && infoSize % 4 == 0;
    if ((!core && !windows && !os2) || bytes.size() < fileHeaderSize + infoSize) return std::nullopt;
    return InfoHeader{infoSize, core, os2};
}

// The compression code and colour count an info header declares (a 1.x header: neither).
struct Declared {
    std::uint32_t code = codeRgb;
    std::optional<std::uint32_t> coloursUsed;
};

// Reads the size, row order and bit count into `format`, with what the header declares besides;
// nothing for a plane count other than 1 or a size that no image has.
std::optional<Declared> readGeometry(std::span<const std::uint8_t> bytes, const InfoHeader& info, BmpFormat& format) {
    const std::uint8_t* p = bytes.data();
    std::int64_t height = 0;
    std::uint32_t planes = 0;
    Declared declared;
    if (info.core) {
        format.width = readLittleEndian16(p + 18);
        height = readLittleEndian16(p + 20);
        planes = readLittleEndian16(p + 22);
        format.bitsPerPixel = readLittleEndian16(p + 24);
    } else {
        format.width = static_cast<std::int32_t>(readLittleEndian32(p + 18));
        height = static_cast<std::int32_t>(readLittleEndian32(p + 22));
        planes = readLittleEndian16(p + 26);
        format.bitsPerPixel = readLittleEndian16(p + 28);
        if (info.size >= 20) declared.code = readLittleEndian32(p + 30);
        if (info.size >= 36) declared.coloursUsed = readLittleEndian32(p + 46);
    }
    if (planes != 1 || format.width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min()) {
        return std::nullopt;
    }
    format.topDown = height < 0;
    format.height = height < 0 ? -height : height;
    return declared;
}

// What readFormat makes of a step of the header: the file goes on being read, it is not a BMP
// file this decoder reads at all, or it is a valid file whose pixels it cannot decode.
enum class Verdict { read, invalid, undecodable };

// What the compression code asks for, with the bit counts it allows: the coding and ink into
// `format`, and how many bit masks the code asks for (`maskCount`, 0 for none).
Verdict readCoding(std::uint32_t code, bool os2, BmpFormat& format, std::size_t& maskCount) {
    const unsigned bits = format.bitsPerPixel;
    const bool indexedBits = bits == 1 || bits == 2 || bits == 4 || bits == 8;
    bool valid = false;
    switch (code) {
    case codeRgb:
        valid = indexedBits || bits == 16 || bits == 24 || bits == 32 || bits == 64;
        break;
    case codeRle8:
        format.coding = Coding::rle8, valid = bits == 8;
        break;
    case codeRle4:
        format.coding = Coding::rle4, valid = bits == 4;
        break;
    case codeBitFields:
        if (os2) return Verdict::undecodable;  // Huffman 1D, a fax coding
        maskCount = 3, valid = bits == 16 || bits == 32;
        break;
    case codeJpeg:
        if (!os2) return Verdict::undecodable;  // a whole JPEG file as the pixels
        format.coding = Coding::rle24, valid = bits == 24;
        break;
    case codePng:
        if (os2) return Verdict::invalid;
        return Verdict::undecodable;  // a whole PNG file as the pixels
    case codeAlphaBitFields:
        maskCount = 4, valid = !os2 && (bits == 16 || bits == 32);
        break;
    case codeCmyk:
        format.cmyk = true, valid = !os2 && (indexedBits || bits == 32);
        break;
    case codeCmykRle8:
        format.cmyk = true, format.coding = Coding::rle8, valid = !os2 && bits == 8;
        break;
    case codeCmykRle4:
        format.cmyk = true, format.coding = Coding::rle4, valid = !os2 && bits == 4;
        break;
    default:
        break;
    }
    // Run-length data always runs bottom-up.
    return valid && !(format.topDown && format.coding != Coding::rows) ? Verdict::read : Verdict::invalid;
}

// The kind of pixel, and for masked pixels their channels: `maskCount` masks (3 or 4, 0 for the
// defaults of the bit count), as many as the header holds (V2: red, green, blue; V3 and later:
// alpha too) read from it, the rest directly after it, which moves `headerEnd` past them. False
// when a mask is missing or not a valid channel.
bool readPixelKind(std::span<const std::uint8_t> bytes, const InfoHeader& info, std::size_t maskCount,
                   BmpFormat& format, std::uint64_t& headerEnd) {
    const unsigned bits = format.bitsPerPixel;
    if (bits <= 8) {
        format.kind = PixelKind::indexed;
    } else if (format.cmyk) {
        format.kind = PixelKind::cmyk32;
    } else if (bits == 24) {
        format.kind = PixelKind::bgr24;
    } else if (bits == 64) {
        format.kind = PixelKind::rgba64;
    } else {
        format.kind = PixelKind::masked;
        std::array<std::uint32_t, 4> masks{};
        if (maskCount > 0) {
            const std::size_t inHeader = info.size >= 56 ? 4 : info.size >= 52 ? 3 : 0;
            for (std::size_t i = 0; i < masks.size(); ++i) {
                if (i < inHeader) {
                    masks[i] = readLittleEndian32(bytes.data() + fileHeaderSize + 40 + 4 * i);
                } else if (i < maskCount) {
                    if (headerEnd + 4 > bytes.size()) return false;
                    masks[i] = readLittleEndian32(bytes.data() + static_cast<std::size_t>(headerEnd));
                    headerEnd += 4;
                }
            }
        } else if (bits == 16) {
            masks = {0x7C00, 0x03E0, 0x001F, 0};  // 5-5-5; the top bit is unused
        } else {
            // The fourth byte is padding, unless a version 4 or 5 header's alpha mask lies in it.
            const std::uint32_t alpha = info.size >= 108 ? readLittleEndian32(bytes.data() + fileHeaderSize + 52) : 0;
            format.alphaMayBePadding = alpha != 0 && (alpha & 0xFFFFFF) == 0 && channelOf(alpha, 32);
            masks = {0xFF0000, 0x00FF00, 0x0000FF, format.alphaMayBePadding ? alpha : 0};
        }
        if (!setChannels(format, masks)) return false;
    }
    return true;
}

// The palette lies between the header (and masks) and the pixels; a 1.x header gives no colour
// count, so its palette is as long as that space, and so is one whose count is 0 ("all"). False
// when the pixels start inside the header or the count does not fit.
bool placePalette(const InfoHeader& info, std::optional<std::uint32_t> coloursUsed, std::uint64_t headerEnd,
                  BmpFormat& format) {
    if (format.pixelsAt < headerEnd) return false;
    format.paletteAt = headerEnd;
    format.paletteEntrySize = info.core ? 3 : 4;
    const std::uint64_t room = (format.pixelsAt - headerEnd) / format.paletteEntrySize;
    if (coloursUsed && *coloursUsed > room) return false;
    const unsigned bits = format.bitsPerPixel;
    if (bits <= 8) {
        const std::uint64_t full = std::uint64_t{1} << bits;
        const std::uint64_t declared = coloursUsed && *coloursUsed != 0 ? *coloursUsed : full;
        format.paletteEntries = static_cast<std::size_t>(std::min({declared, full, room}));
        if (format.paletteEntries == 0) return false;
    }
    return true;
}

// The colour space of a V4 or V5 header: an embedded profile into `format` (kept when it is a
// usable RGB profile), a linked one makes the file undecodable.
Verdict readColourSpace(std::span<const std::uint8_t> bytes, const InfoHeader& info, BmpFormat& format) {
    if (info.size < 108) return Verdict::read;
    const std::uint32_t colourSpace = readLittleEndian32(bytes.data() + fileHeaderSize + 56);
    // The profile of a linked one is a file somewhere else: colours without it would be guesses.
    if (colourSpace == profileLinked) return Verdict::undecodable;
    if (colourSpace == profileEmbedded && info.size >= 124) {
        // The profile's offset counts from the start of the info header.
        const std::uint64_t at =
            fileHeaderSize + std::uint64_t{readLittleEndian32(bytes.data() + fileHeaderSize + 112)};
        const std::uint64_t size = readLittleEndian32(bytes.data() + fileHeaderSize + 116);
        if (at > bytes.size() || size > bytes.size() - at) return Verdict::invalid;
        format.iccProfile.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        if (!isUsableRgbProfile(format.iccProfile)) format.iccProfile.clear();
    }
    return Verdict::read;
}

// What readFormat answers when a step ends the reading: nothing for a file it does not read; for
// a valid file whose pixels are coded in a way this decoder does not read, the format so far,
// marked undecodable.
std::optional<BmpFormat> endedAt(Verdict verdict, BmpFormat format) {
    if (verdict == Verdict::invalid) return std::nullopt;
    format.undecodable = true;
    return format;
}

// The header's description of the image, or nothing when the bytes do not form one (the caller
// then reports the file unreadable). Pixel data is not looked at here.
std::optional<BmpFormat> readFormat(std::span<const std::uint8_t> bytes) {
    const auto info = infoHeaderOf(bytes);
    if (!info) return std::nullopt;
    BmpFormat format;
    format.pixelsAt = readLittleEndian32(bytes.data() + 10);
    const auto declared = readGeometry(bytes, *info, format);
    if (!declared) return std::nullopt;
    std::size_t maskCount = 0;
    const Verdict coding = readCoding(declared->code, info->os2, format, maskCount);
    if (coding != Verdict::read) return endedAt(coding, std::move(format));
    std::uint64_t headerEnd = fileHeaderSize + info->size;
    if (!readPixelKind(bytes, *info, maskCount, format, headerEnd)) return std::nullopt;
    if (!placePalette(*info, declared->coloursUsed, headerEnd, format)) return std::nullopt;
    const Verdict colourSpace = readColourSpace(bytes, *info, format);
    if (colourSpace != Verdict::read) return endedAt(colourSpace, std::move(format));
    return format;
}

// The palette as 4-byte entries: R, G, B, 255 (or the four ink bytes as they are for CMYK).
struct Palette {
    std::array<std::array<std::uint8_t, 4>, 256> entries{};
    std::size_t size = 0;
};

std::optional<Palette> readPalette(std::span<const std::uint8_t> bytes, const BmpFormat& format) {
    Palette palette;
    palette.size = format.paletteEntries;
    const std::uint64_t end = format.paletteAt + std::uint64_t{palette.size} * format.paletteEntrySize;
    if (end > bytes.size()) return std::nullopt;
    for (std::size_t i = 0; i < palette.size; ++i) {
        const std::uint8_t* e = bytes.data() + format.paletteAt + i * format.paletteEntrySize;
        palette.entries[i] = format.cmyk ? std::array<std::uint8_t, 4>{e[0], e[1], e[2], e[3]}
                                         : std::array<std::uint8_t, 4>{e[2], e[1], e[0], 255};
    }
    return palette;
}

// Scaled channel values with rounding, v * 255 / (2^n - 1): a 2-bit 3 is 255, not 192.
using ChannelTable = std::array<std::uint8_t, 256>;

ChannelTable channelTable(const Channel& channel) {
    ChannelTable table{};
    if (channel.width == 0) {
        table.fill(255);  // no alpha mask: opaque
        return table;
    }
    const std::uint32_t maximum = (1U << channel.width) - 1;
    for (std::uint32_t v = 0; v <= maximum; ++v) {
        table[v] = static_cast<std::uint8_t>((v * 255 + maximum / 2) / maximum);
    }
    return table;
}

std::uint16_t scaledTo16(std::uint32_t value, const Channel& channel) {
    if (channel.width == 0) return 0xFFFF;
    const std::uint64_t maximum = (std::uint64_t{1} << channel.width) - 1;
    return static_cast<std::uint16_t>((std::uint64_t{value} * 0xFFFF + maximum / 2) / maximum);
}

std::uint32_t pixelValue(const std::uint8_t* at, unsigned bitsPerPixel) {
    return bitsPerPixel == 32 ? readLittleEndian32(at) : readLittleEndian16(at);
}

// Uncompressed rows, padded to 32 bits, into 8-bit RGBA (or CMYK) pixels; false on an index
// outside the palette.
bool decodeRows(const std::uint8_t* data, std::uint64_t rowBytes, const BmpFormat& format, const Palette& palette,
                std::uint8_t* out) {
    const auto width = static_cast<std::size_t>(format.width);
    std::array<ChannelTable, 4> tables{};
    if (format.kind == PixelKind::masked) {
        for (std::size_t c = 0; c < 4; ++c) tables[c] = channelTable(format.channels[c]);
    }
    const unsigned bits = format.bitsPerPixel;
    const std::size_t bytesPerPixel = bits / 8;
    for (std::int64_t row = 0; row < format.height; ++row) {
        const std::uint8_t* in = data + static_cast<std::uint64_t>(row) * rowBytes;
        const std::int64_t y = format.topDown ? row : format.height - 1 - row;
        std::uint8_t* o = out + static_cast<std::size_t>(y) * width * 4;
        switch (format.kind) {
        case PixelKind::indexed: {
            const unsigned mask = (1U << bits) - 1;
            for (std::size_t x = 0; x < width; ++x, o += 4) {
                const std::size_t bit = x * bits;
                const unsigned index = in[bit / 8] >> (8 - bits - bit % 8) & mask;
                if (index >= palette.size) return false;
                std::memcpy(o, palette.entries[index].data(), 4);
            }
            break;
        }
        case PixelKind::bgr24:
            for (std::size_t x = 0; x < width; ++x, in += 3, o += 4) {
                o[0] = in[2], o[1] = in[1], o[2] = in[0], o[3] = 255;
            }
            break;
        case PixelKind::masked: {
            const auto& [red, green, blue, alpha] = format.channels;
            for (std::size_t x = 0; x < width; ++x, in += bytesPerPixel, o += 4) {
                const std::uint32_t v = pixelValue(in, bits);
                o[0] = tables[0][(v & red.mask) >> red.shift];
                o[1] = tables[1][(v & green.mask) >> green.shift];
                o[2] = tables[2][(v & blue.mask) >> blue.shift];
                o[3] = tables[3][(v & alpha.mask) >> alpha.shift];
            }
            break;
        }
        case PixelKind::cmyk32:
            std::memcpy(o, in, width * 4);
            break;
        case PixelKind::rgba64:
            return false;  // always deep
        }
    }
    return true;
}

// Uncompressed rows whose channels are wider than 8 bits, into 16-bit RGBA (little-endian).
void decodeDeepRows(const std::uint8_t* data, std::uint64_t rowBytes, const BmpFormat& format, std::uint8_t* out) {
    const auto width = static_cast<std::size_t>(format.width);
    const std::size_t bytesPerPixel = format.bitsPerPixel / 8;
    for (std::int64_t row = 0; row < format.height; ++row) {
        const std::uint8_t* in = data + static_cast<std::uint64_t>(row) * rowBytes;
        const std::int64_t y = format.topDown ? row : format.height - 1 - row;
        std::uint8_t* o = out + static_cast<std::size_t>(y) * width * 8;
        for (std::size_t x = 0; x < width; ++x, in += bytesPerPixel, o += 8) {
            std::array<std::uint16_t, 4> rgba{};
            if (format.kind == PixelKind::rgba64) {
                // Signed 2.13 fixed point, 8192 being 1.0; out-of-gamut values are clipped.
                constexpr std::array<std::size_t, 4> order{2, 1, 0, 3};
                for (std::size_t c = 0; c < 4; ++c) {
                    const auto v = static_cast<std::int16_t>(readLittleEndian16(in + 2 * order[c]));
                    const std::int64_t clipped = std::clamp<std::int64_t>(v, 0, 8192);
                    rgba[c] = static_cast<std::uint16_t>((clipped * 0xFFFF + 4096) / 8192);
                }
            } else {
                const std::uint32_t v = pixelValue(in, format.bitsPerPixel);
                for (std::size_t c = 0; c < 4; ++c) {
                    const Channel& channel = format.channels[c];
                    rgba[c] = scaledTo16((v & channel.mask) >> channel.shift, channel);
                }
            }
            for (std::size_t c = 0; c < 4; ++c) {
                o[2 * c] = static_cast<std::uint8_t>(rgba[c]);
                o[2 * c + 1] = static_cast<std::uint8_t>(rgba[c] >> 8);
            }
        }
    }
}

// The walk over run-length codes for decodeRunLengths: where it is in the data and in the image
// (x in the row, rows counted from the bottom).
class RunLengthDecoder {
public:
    RunLengthDecoder(std::span<const std::uint8_t> data, const BmpFormat& format, const Palette& palette,
                     std::uint8_t* out)
        : data_(data), format_(format), palette_(palette), out_(out), width_(format.width), height_(format.height) {}

    // Walks every code; true when they describe the whole image.
    bool decode() {
        while (at_ + 2 <= data_.size()) {
            const unsigned count = data_[at_];
            const unsigned code = data_[at_ + 1];
            at_ += 2;
            if (count > 0) {
                if (!run(count, code)) return false;
            } else if (code == 0) {  // end of line
                if (row_ >= height_) return false;
                skipTo(row_ + 1, 0);
            } else if (code == 1) {  // end of bitmap
                skipTo(height_, 0);
                return true;
            } else if (code == 2) {
                if (!delta()) return false;
            } else if (!literal(code)) {
                return false;
            }
        }
        // Some writers stop after the last pixel, or the last end of line, without an end of bitmap.
        return at_ == data_.size() && (row_ == height_ || (row_ == height_ - 1 && x_ == width_));
    }

private:
    std::uint8_t* pixel(std::int64_t column) const {
        return out_ + static_cast<std::size_t>(((height_ - 1 - row_) * width_ + column) * 4);
    }

    void putBgr(std::int64_t column, const std::uint8_t* bgr) const {
        std::uint8_t* o = pixel(column);
        o[0] = bgr[2], o[1] = bgr[1], o[2] = bgr[0], o[3] = 255;
    }

    // Clears the pixels from the current position up to (toRow, toX), which lies ahead of it and
    // inside the image or at the start of the row past the top.
    void skipTo(std::int64_t toRow, std::int64_t toX) {
        for (; row_ < toRow; ++row_, x_ = 0) {
            if (out_ != nullptr && x_ < width_) std::memset(pixel(x_), 0, static_cast<std::size_t>(width_ - x_) * 4);
        }
        if (out_ != nullptr && toX > x_) std::memset(pixel(x_), 0, static_cast<std::size_t>(toX - x_) * 4);
        x_ = toX;
    }

    // A run of `count` pixels of one colour (RLE4: two alternating colours).
    bool run(unsigned count, unsigned code) {
        if (row_ >= height_ || count > width_ - x_) return false;
        if (format_.coding == Coding::rle24) {
            if (at_ + 2 > data_.size()) return false;
            const std::array<std::uint8_t, 3> bgr{static_cast<std::uint8_t>(code), data_[at_], data_[at_ + 1]};
            at_ += 2;
            for (unsigned i = 0; out_ != nullptr && i < count; ++i) putBgr(x_ + i, bgr.data());
        } else {
            const bool rle4 = format_.coding == Coding::rle4;
            const std::array<unsigned, 2> indices{rle4 ? code >> 4 : code, rle4 ? code & 0xF : code};
            if (indices[0] >= palette_.size || (count > 1 && indices[1] >= palette_.size)) return false;
            for (unsigned i = 0; out_ != nullptr && i < count; ++i) {
                std::memcpy(pixel(x_ + i), palette_.entries[indices[i % 2]].data(), 4);
            }
        }
        x_ += count;
        return true;
    }

    // A delta: move right and up.
    bool delta() {
        if (at_ + 2 > data_.size()) return false;
        const std::int64_t toX = x_ + data_[at_];
        const std::int64_t toRow = row_ + data_[at_ + 1];
        at_ += 2;
        const bool inside = toRow < height_ && toX <= width_;
        const bool justPast = toRow == height_ && toX == 0;
        if (!inside && !justPast) return false;
        skipTo(toRow, toX);
        return true;
    }

    // A literal of `n` pixels, padded to 16 bits.
    bool literal(unsigned n) {
        if (row_ >= height_ || n > width_ - x_) return false;
        const std::size_t size = format_.coding == Coding::rle24 ? 3 * n
                                 : format_.coding == Coding::rle4 ? (n + 1) / 2
                                                                  : n;
        const std::size_t padded = size + size % 2;
        if (padded > data_.size() - at_) return false;
        const std::uint8_t* pixels = data_.data() + at_;
        for (unsigned i = 0; i < n; ++i) {
            if (format_.coding == Coding::rle24) {
                if (out_ != nullptr) putBgr(x_ + i, pixels + 3 * i);
                continue;
            }
            const unsigned index = format_.coding == Coding::rle4
                                       ? (i % 2 == 0 ? pixels[i / 2] >> 4 : pixels[i / 2] & 0xF)
                                       : pixels[i];
            if (index >= palette_.size) return false;
            if (out_ != nullptr) std::memcpy(pixel(x_ + i), palette_.entries[index].data(), 4);
        }
        at_ += padded;
        x_ += n;
        return true;
    }

    std::span<const std::uint8_t> data_;
    const BmpFormat& format_;
    const Palette& palette_;
    std::uint8_t* out_;
    const std::int64_t width_;
    const std::int64_t height_;
    std::int64_t x_ = 0;
    std::int64_t row_ = 0;
    std::size_t at_ = 0;
};

// Run-length coded pixels (RLE8, RLE4, RLE24), bottom row first, into 8-bit pixels, or only
// checked when `out` is null. Fails on any run, literal or delta that leaves the image, on an
// index outside the palette, and on data that ends inside a code or before the image is complete
// without an end-of-bitmap code.
//
// Pixels that a delta jumps over, or that an early end of line or end of bitmap leaves out, are
// transparent (0, 0, 0, 0): the format gives them no colour, and transparency shows that rather
// than inventing black or the first palette colour. The codes only ever move forward, so each
// pixel is written once, coded or skipped.
bool decodeRunLengths(std::span<const std::uint8_t> data, const BmpFormat& format, const Palette& palette,
                      std::uint8_t* out) {
    return RunLengthDecoder(data, format, palette, out).decode();
}

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Run-length data lets a dozen bytes make a valid image of any size (an early end of bitmap leaves
// it transparent), and a fuzzer soon finds them: it would spend its time allocating and clearing
// buffers of the largest size allowed. The codes are walked the same way at any size.
constexpr std::int64_t fuzzingRunLengthPixels = std::int64_t{1} << 20;
#endif

std::optional<DecodedSamples> decodePixels(std::span<const std::uint8_t> bytes, const BmpFormat& format,
                                           const ImageLimits& limits) {
    // A few bytes of run-length data can claim a huge image; refused before allocating.
    if (!limits.admit(format.width, format.height) || format.pixelsAt > bytes.size()) return std::nullopt;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    if (format.coding != Coding::rows && format.width > fuzzingRunLengthPixels / format.height) return std::nullopt;
#endif
    const auto data = bytes.subspan(static_cast<std::size_t>(format.pixelsAt));
    Palette palette;
    if (format.kind == PixelKind::indexed) {
        auto read = readPalette(bytes, format);
        if (!read) return std::nullopt;
        palette = *read;
    }

    const auto width = static_cast<std::size_t>(format.width);
    const auto height = static_cast<std::size_t>(format.height);
    const bool deep = format.deep();
    const std::size_t outBytesPerPixel = deep ? 8 : 4;
    DecodedSamples decoded;
    decoded.layout = SourceLayout{.width = format.width,
                                  .height = format.height,
                                  .bitsPerComponent = deep ? 16 : 8,
                                  .bitsPerPixel = static_cast<int>(outBytesPerPixel * 8),
                                  .bytesPerRow = static_cast<std::int64_t>(width * outBytesPerPixel),
                                  .model = format.cmyk ? ColorModel::cmyk : ColorModel::rgb,
                                  .alphaInfo = format.cmyk ? AlphaInfo::none : AlphaInfo::last,
                                  .byteOrder = deep ? ByteOrder::little16 : ByteOrder::standard};

    if (format.coding == Coding::rows) {
        // Within the image limits a row is at most 2^37 bytes, the image 2^68 / width: no overflow
        // once the row count is checked against the bytes at hand.
        const std::uint64_t rowBytes = (std::uint64_t{width} * format.bitsPerPixel + 31) / 32 * 4;
        if (height > data.size() / rowBytes) return std::nullopt;
        decoded.samples = PixelBytes(width * height * outBytesPerPixel);
        if (deep) {
            decodeDeepRows(data.data(), rowBytes, format, decoded.samples.data());
        } else if (!decodeRows(data.data(), rowBytes, format, palette, decoded.samples.data())) {
            return std::nullopt;
        }
        // Old tools wrote such a mask over bytes they left 0: padding, not a transparent image.
        if (format.alphaMayBePadding) {
            std::uint8_t* alpha = decoded.samples.data() + 3;
            bool clear = true;
            for (std::size_t i = 0; clear && i < width * height; ++i) clear = alpha[i * 4] == 0;
            for (std::size_t i = 0; clear && i < width * height; ++i) alpha[i * 4] = 255;
        }
    } else {
        // Checked first: a few bytes of damaged data must not cost a large image's memory.
        if (!decodeRunLengths(data, format, palette, nullptr)) return std::nullopt;
        decoded.samples = PixelBytes(width * height * 4);
        if (!decodeRunLengths(data, format, palette, decoded.samples.data())) return std::nullopt;
    }
    decoded.iccProfile = format.iccProfile;
    return decoded;
}

class BmpSource final : public ImageSource {
public:
    BmpSource(std::span<const std::uint8_t> bytes, BmpFormat format, const ImageLimits& limits)
        : bytes_(bytes), format_(std::move(format)), limits_(limits) {}

    std::int64_t imageCount() override { return 1; }

    std::optional<DecodedSamples> decodeFirstImage() override {
        if (format_.undecodable) return std::nullopt;
        return decodePixels(bytes_, format_, limits_);
    }

private:
    std::span<const std::uint8_t> bytes_;
    BmpFormat format_;
    ImageLimits limits_;
};

}  // namespace

std::unique_ptr<ImageSource> openBmpSource(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
    auto format = readFormat(bytes);
    if (!format) return nullptr;
    return std::make_unique<BmpSource>(bytes, std::move(*format), limits);
}

}  // namespace quorlin
