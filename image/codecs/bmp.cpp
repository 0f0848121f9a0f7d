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

// The header's description of the image, or nothing when the bytes do not form one (the caller
// then reports the file unreadable). Pixel data is not looked at here.
std::optional<BmpFormat> readFormat(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < fileHeaderSize + 4 || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
    const std::uint32_t infoSize = readLittleEndian32(bytes.data() + fileHeaderSize);
    const bool core = infoSize == coreHeaderSize;
    constexpr std::array<std::uint32_t, 5> windowsSizes{40, 52, 56, 108, 124};
    const bool windows = std::ranges::find(windowsSizes, infoSize) != windowsSizes.end();
    // OS/2 2.x headers may be cut short at any 4-byte field from the bit count on; a 40-byte one
    // cannot be told from a Windows header and is read as one.
    const bool os2 = !windows && infoSize >= 16 && infoSize <= 64 && infoSize % 4 == 0;
    if ((!core && !windows && !os2) || bytes.size() < fileHeaderSize + infoSize) return std::nullopt;

    BmpFormat format;
    format.pixelsAt = readLittleEndian32(bytes.data() + 10);
    // A valid file whose pixels are coded in a way this decoder does not read.
    const auto undecodable = [&format] {
        format.undecodable = true;
        return std::optional<BmpFormat>(std::move(format));
    };
    std::int64_t height = 0;
    std::uint32_t planes = 0;
    std::uint32_t code = codeRgb;
    std::optional<std::uint32_t> coloursUsed;
    if (core) {
        format.width = readLittleEndian16(bytes.data() + 18);
        height = readLittleEndian16(bytes.data() + 20);
        planes = readLittleEndian16(bytes.data() + 22);
        format.bitsPerPixel = readLittleEndian16(bytes.data() + 24);
    } else {
        format.width = static_cast<std::int32_t>(readLittleEndian32(bytes.data() + 18));
        height = static_cast<std::int32_t>(readLittleEndian32(bytes.data() + 22));
        planes = readLittleEndian16(bytes.data() + 26);
        format.bitsPerPixel = readLittleEndian16(bytes.data() + 28);
        if (infoSize >= 20) code = readLittleEndian32(bytes.data() + 30);
        if (infoSize >= 36) coloursUsed = readLittleEndian32(bytes.data() + 46);
    }
    if (planes != 1 || format.width <= 0 || height == 0 || height == std::numeric_limits<std::int32_t>::min()) {
        return std::nullopt;
    }
    format.topDown = height < 0;
    format.height = height < 0 ? -height : height;

    // What the compression code asks for, with the bit counts it allows.
    const unsigned bits = format.bitsPerPixel;
    const bool indexedBits = bits == 1 || bits == 2 || bits == 4 || bits == 8;
    bool bitFields = false;
    bool alphaBitFields = false;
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
        if (os2) return undecodable();  // Huffman 1D, a fax coding
        bitFields = true, valid = bits == 16 || bits == 32;
        break;
    case codeJpeg:
        if (!os2) return undecodable();  // a whole JPEG file as the pixels
        format.coding = Coding::rle24, valid = bits == 24;
        break;
    case codePng:
        if (os2) return std::nullopt;
        return undecodable();  // a whole PNG file as the pixels
    case codeAlphaBitFields:
        alphaBitFields = true, valid = !os2 && (bits == 16 || bits == 32);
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
    if (!valid || (format.topDown && format.coding != Coding::rows)) return std::nullopt;

    std::uint64_t headerEnd = fileHeaderSize + infoSize;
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
        if (bitFields || alphaBitFields) {
            // As many masks as the header holds (V2: red, green, blue; V3 and later: alpha too),
            // the rest of the three or four that the code asks for directly after the header.
            const std::size_t inHeader = infoSize >= 56 ? 4 : infoSize >= 52 ? 3 : 0;
            const std::size_t asked = alphaBitFields ? 4 : 3;
            for (std::size_t i = 0; i < masks.size(); ++i) {
                if (i < inHeader) {
                    masks[i] = readLittleEndian32(bytes.data() + fileHeaderSize + 40 + 4 * i);
                } else if (i < asked) {
                    if (headerEnd + 4 > bytes.size()) return std::nullopt;
                    masks[i] = readLittleEndian32(bytes.data() + static_cast<std::size_t>(headerEnd));
                    headerEnd += 4;
                }
            }
        } else if (bits == 16) {
            masks = {0x7C00, 0x03E0, 0x001F, 0};  // 5-5-5; the top bit is unused
        } else {
            // The fourth byte is padding, unless a version 4 or 5 header's alpha mask lies in it.
            const std::uint32_t alpha = infoSize >= 108 ? le32(bytes, fileHeaderSize + 52) : 0;
            format.alphaMayBePadding = alpha != 0 && (alpha & 0xFFFFFF) == 0 && channelOf(alpha, 32);
            masks = {0xFF0000, 0x00FF00, 0x0000FF, format.alphaMayBePadding ? alpha : 0};
        }
        if (!setChannels(format, masks)) return std::nullopt;
    }

    // The palette lies between the header (and masks) and the pixels; a 1.x header gives no colour
    // count, so its palette is as long as that space, and so is one whose count is 0 ("all").
    if (format.pixelsAt < headerEnd) return std::nullopt;
    format.paletteAt = headerEnd;
    format.paletteEntrySize = core ? 3 : 4;
    const std::uint64_t room = (format.pixelsAt - headerEnd) / format.paletteEntrySize;
    if (coloursUsed && *coloursUsed > room) return std::nullopt;
    if (bits <= 8) {
        const std::uint64_t full = std::uint64_t{1} << bits;
        const std::uint64_t declared = coloursUsed && *coloursUsed != 0 ? *coloursUsed : full;
        format.paletteEntries = static_cast<std::size_t>(std::min({declared, full, room}));
        if (format.paletteEntries == 0) return std::nullopt;
    }

    if (infoSize >= 108) {
        const std::uint32_t colourSpace = readLittleEndian32(bytes.data() + fileHeaderSize + 56);
        // The profile of a linked one is a file somewhere else: colours without it would be guesses.
        if (colourSpace == profileLinked) return undecodable();
        if (colourSpace == profileEmbedded && infoSize >= 124) {
            // The profile's offset counts from the start of the info header.
            const std::uint64_t at =
                fileHeaderSize + std::uint64_t{readLittleEndian32(bytes.data() + fileHeaderSize + 112)};
            const std::uint64_t size = readLittleEndian32(bytes.data() + fileHeaderSize + 116);
            if (at > bytes.size() || size > bytes.size() - at) return std::nullopt;
            format.iccProfile.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
            if (!isUsableRgbProfile(format.iccProfile)) format.iccProfile.clear();
        }
    }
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
    const std::int64_t width = format.width;
    const std::int64_t height = format.height;
    std::int64_t x = 0;
    std::int64_t row = 0;
    std::size_t at = 0;
    const auto pixel = [&](std::int64_t column) {
        return out + static_cast<std::size_t>(((height - 1 - row) * width + column) * 4);
    };
    const auto putBgr = [&](std::int64_t column, const std::uint8_t* bgr) {
        std::uint8_t* o = pixel(column);
        o[0] = bgr[2], o[1] = bgr[1], o[2] = bgr[0], o[3] = 255;
    };
    // Clears the pixels from the current position up to (toRow, toX), which lies ahead of it and
    // inside the image or at the start of the row past the top.
    const auto skipTo = [&](std::int64_t toRow, std::int64_t toX) {
        for (; row < toRow; ++row, x = 0) {
            if (out != nullptr && x < width) std::memset(pixel(x), 0, static_cast<std::size_t>(width - x) * 4);
        }
        if (out != nullptr && toX > x) std::memset(pixel(x), 0, static_cast<std::size_t>(toX - x) * 4);
        x = toX;
    };
    while (at + 2 <= data.size()) {
        const unsigned count = data[at];
        const unsigned code = data[at + 1];
        at += 2;
        if (count > 0) {
            // A run of `count` pixels of one colour (RLE4: two alternating colours).
            if (row >= height || count > width - x) return false;
            if (format.coding == Coding::rle24) {
                if (at + 2 > data.size()) return false;
                const std::array<std::uint8_t, 3> bgr{static_cast<std::uint8_t>(code), data[at], data[at + 1]};
                at += 2;
                for (unsigned i = 0; out != nullptr && i < count; ++i) putBgr(x + i, bgr.data());
            } else {
                const bool rle4 = format.coding == Coding::rle4;
                const std::array<unsigned, 2> indices{rle4 ? code >> 4 : code, rle4 ? code & 0xF : code};
                if (indices[0] >= palette.size || (count > 1 && indices[1] >= palette.size)) return false;
                for (unsigned i = 0; out != nullptr && i < count; ++i) {
                    std::memcpy(pixel(x + i), palette.entries[indices[i % 2]].data(), 4);
                }
            }
            x += count;
        } else if (code == 0) {  // end of line
            if (row >= height) return false;
            skipTo(row + 1, 0);
        } else if (code == 1) {  // end of bitmap
            skipTo(height, 0);
            return true;
        } else if (code == 2) {  // delta: move right and up
            if (at + 2 > data.size()) return false;
            const std::int64_t toX = x + data[at];
            const std::int64_t toRow = row + data[at + 1];
            at += 2;
            const bool inside = toRow < height && toX <= width;
            const bool justPast = toRow == height && toX == 0;
            if (!inside && !justPast) return false;
            skipTo(toRow, toX);
        } else {  // a literal of `code` pixels, padded to 16 bits
            const unsigned n = code;
            if (row >= height || n > width - x) return false;
            const std::size_t size = format.coding == Coding::rle24 ? 3 * n
                                     : format.coding == Coding::rle4 ? (n + 1) / 2
                                                                     : n;
            const std::size_t padded = size + size % 2;
            if (padded > data.size() - at) return false;
            const std::uint8_t* literal = data.data() + at;
            for (unsigned i = 0; i < n; ++i) {
                if (format.coding == Coding::rle24) {
                    if (out != nullptr) putBgr(x + i, literal + 3 * i);
                    continue;
                }
                const unsigned index = format.coding == Coding::rle4
                                           ? (i % 2 == 0 ? literal[i / 2] >> 4 : literal[i / 2] & 0xF)
                                           : literal[i];
                if (index >= palette.size) return false;
                if (out != nullptr) std::memcpy(pixel(x + i), palette.entries[index].data(), 4);
            }
            at += padded;
            x += n;
        }
    }
    // Some writers stop after the last pixel, or the last end of line, without an end of bitmap.
    return at == data.size() && (row == height || (row == height - 1 && x == width));
}

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Run-length data lets a dozen bytes make a valid image of any size (an early end of bitmap leaves
// it transparent), and a fuzzer soon finds them: it would spend its time allocating and clearing
// buffers of the largest size allowed. The codes are walked the same way at any size.
constexpr std::int64_t fuzzingRunLengthPixels = std::int64_t{1} << 20;
#endif

std::optional<DecodedSamples> decodePixels(std::span<const std::uint8_t> bytes, const BmpFormat& format) {
    // A few bytes of run-length data can claim a huge image; refused before allocating.
    if (!withinImageLimits(format.width, format.height) || format.pixelsAt > bytes.size()) return std::nullopt;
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
    BmpSource(std::span<const std::uint8_t> bytes, BmpFormat format) : bytes_(bytes), format_(std::move(format)) {}

    std::int64_t imageCount() override { return 1; }

    std::optional<DecodedSamples> decodeFirstImage() override {
        if (format_.undecodable) return std::nullopt;
        return decodePixels(bytes_, format_);
    }

private:
    std::span<const std::uint8_t> bytes_;
    BmpFormat format_;
};

}  // namespace

std::unique_ptr<ImageSource> openBmpSource(std::span<const std::uint8_t> bytes) {
    auto format = readFormat(bytes);
    if (!format) return nullptr;
    return std::make_unique<BmpSource>(bytes, std::move(*format));
}

}  // namespace quorlin
