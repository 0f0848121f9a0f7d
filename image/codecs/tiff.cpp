#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "image/byte_order.hpp"
#include "image/handle.hpp"
#include "image/icc_profile_check.hpp"
#include "image/image_source.hpp"
#include "image/image_limits.hpp"

namespace quorlin {

namespace {

// The bytes libtiff reads through the client procedures, and whether libtiff reported an error
// while reading them. Lives on the heap so that its address stays fixed for libtiff's callbacks.
struct TiffStream {
    std::span<const std::uint8_t> bytes;
    std::uint64_t position = 0;
    bool failed = false;
};

TiffStream& streamOf(thandle_t handle) { return *static_cast<TiffStream*>(handle); }

tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size) {
    auto& stream = streamOf(handle);
    // Past the end nothing is read. Never -1: libtiff adds the count it gets to its buffer offset
    // before it checks it.
    if (size <= 0 || stream.position >= stream.bytes.size()) return 0;
    const auto available = stream.bytes.size() - stream.position;
    const auto count = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), available);
    if (count > 0) std::memcpy(buffer, stream.bytes.data() + stream.position, count);
    stream.position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    auto& stream = streamOf(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = stream.position;
    else if (whence == SEEK_END) base = stream.bytes.size();
    else if (whence != SEEK_SET) return static_cast<toff_t>(-1);
    // libtiff passes negative relative offsets as wrapped unsigned values.
    const std::uint64_t target = base + offset;
    if (target > std::numeric_limits<std::uint64_t>::max() / 2) return static_cast<toff_t>(-1);
    stream.position = target;
    return target;
}

int closeProc(thandle_t) { return 0; }

toff_t sizeProc(thandle_t handle) { return streamOf(handle).bytes.size(); }

// Warnings with which libtiff goes on past damage it cannot repair, leaving rows of a strip or
// tile that it never decoded (the buffer keeps whatever it held) or decoded from something other
// than the tags declare.
constexpr auto damagedDataWarnings = std::to_array<std::string_view>({
    "Improper JPEG strip/tile size",  // the JPEG in a strip or tile is smaller than it
    "fractional scanline",            // a JPEG strip ends inside a row
    "Discarding",                     // a PackBits run goes past the end of its strip
    "due to lack of data",            // PackBits data ends before its strip
    "Premature EOL",                  // fax coding: a row ends early, or has the wrong length,
    "Line length mismatch",           // or the data ends before the last row
    "Premature EOF",
    "Only decoded",                   // a JBIG strip holds fewer bytes than the strip
    "data truncated",                 // PixarLog rows cut short
    "Read error",
});

// libjpeg's warnings about markers beside the image data, which the JPEG decoder ignores too.
constexpr auto harmlessJpegWarnings = std::to_array<std::string_view>({
    "Corrupt JPEG data: bad ICC marker",
    "Warning: unknown JFIF revision number",
});

// Tags that decide how the samples are read or what they mean; libtiff drops a malformed one with
// a warning and goes on with its default, which would read the pixels as something else. Other
// dropped tags (resolution, names, dates, ...) leave the pixels as they are; so do unknown tags.
// A dropped profile or orientation is treated as a malformed one elsewhere: ignored.
constexpr auto pixelTags = std::to_array<std::string_view>({
    "ImageWidth", "ImageLength", "BitsPerSample", "Compression", "PhotometricInterpretation", "FillOrder",
    "StripOffsets", "SamplesPerPixel", "RowsPerStrip", "StripByteCounts", "PlanarConfiguration", "ColorMap",
    "TileWidth", "TileLength", "TileOffsets", "TileByteCounts", "ExtraSamples", "SampleFormat",
    "YCbCrCoefficients", "YCbCrSubsampling", "YCbCrPositioning", "ReferenceBlackWhite", "JPEGTables",
    "Predictor", "Group3Options", "Group4Options", "JpegProc", "JpegInterchangeFormat",
    "JpegInterchangeFormatLength", "JpegQTables", "JpegDcTables", "JpegAcTables", "JpegRestartInterval",
});

// What libtiff's warnings about a tag it drops (or cuts to the expected count) say.
constexpr auto droppedTagWarnings = std::to_array<std::string_view>({
    "tag ignored",     "tag trimmed",     "tag not read",              "Ignoring",
    "Incorrect count", "incorrect count", "Invalid data type for tag", "Memory not allocated",
});

// Whether the message names one of pixelTags as a word.
bool namesPixelTag(std::string_view message) {
    const auto isNameChar = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    for (std::size_t at = 0; at < message.size();) {
        if (!isNameChar(message[at])) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < message.size() && isNameChar(message[end])) ++end;
        if (std::ranges::find(pixelTags, message.substr(at, end - at)) != pixelTags.end()) return true;
        at = end;
    }
    return false;
}

// Whether a warning of libtiff's module `module` means that the pixels it hands over are not the
// file's: damaged data, libjpeg's corrupt-data warnings inside JPEG strips ("JPEGLib", and
// "LibJpeg" for old-style JPEG; not those about other markers), or a tag that decides the pixels
// dropped as malformed. Harmless warnings (unknown tags, text tags without their terminating zero,
// unsorted tags, an old-style JPEG or LZW file, a last JPEG strip taller than the image) leave the
// decode alone.
bool warningSpoilsPixels(std::string_view module, std::string_view message) {
    if (module == "JPEGLib" || module == "LibJpeg") {
        return std::ranges::none_of(harmlessJpegWarnings,
                                    [&](std::string_view text) { return message.starts_with(text); });
    }
    if (std::ranges::any_of(damagedDataWarnings,
                            [&](std::string_view text) { return message.find(text) != std::string_view::npos; })) {
        return true;
    }
    const bool tagDropped = std::ranges::any_of(droppedTagWarnings, [&](std::string_view text) {
        return message.find(text) != std::string_view::npos;
    });
    return tagDropped && namesPixelTag(message);
}

// Errors with which libtiff skips the value of one tag and reads on: a tag of a type it does not
// know (a private tag of type 0, say), or of no values at all.
constexpr auto skippedTagErrors = std::to_array<std::string_view>({
    "TIFF_SETGET_UNDEFINED and thus tag is not read",
    "Null count for",
    "Bad field type",
});

// Every other error fails the decode; a skipped tag only when it is one of pixelTags.
bool errorSpoilsPixels(std::string_view message) {
    const bool tagSkipped = std::ranges::any_of(skippedTagErrors, [&](std::string_view text) {
        return message.find(text) != std::string_view::npos;
    });
    return !tagSkipped || namesPixelTag(message);
}

using Message = std::array<char, 512>;

Message formatted(const char* format, va_list arguments) {
    Message message{};
    std::vsnprintf(message.data(), message.size(), format, arguments);
    return message;
}

int errorHandler(TIFF*, void* userData, const char*, const char* format, va_list arguments) {
    if (errorSpoilsPixels(formatted(format, arguments).data())) static_cast<TiffStream*>(userData)->failed = true;
    return 1;
}

int warningHandler(TIFF*, void* userData, const char* module, const char* format, va_list arguments) {
    if (warningSpoilsPixels(module != nullptr ? module : "", formatted(format, arguments).data())) {
        static_cast<TiffStream*>(userData)->failed = true;
    }
    return 1;
}

using TiffHandle = std::unique_ptr<TIFF, Deleter<TIFFClose>>;

template <class T>
T fieldOr(TIFF* tif, ttag_t tag, T fallback) {
    T value{};
    return TIFFGetField(tif, tag, &value) == 1 ? value : fallback;
}

// Sample bytes of one plane, rows packed at `rowBytes` (libtiff's scanline size).
struct Plane {
    PixelBytes bytes;
    std::uint64_t rowBytes = 0;
};

std::uint64_t rowBytesFor(std::uint64_t width, std::uint64_t samples, std::uint64_t bits) {
    return (width * samples * bits + 7) / 8;
}

std::optional<Plane> readStripPlane(TIFF* tif, std::uint32_t height, std::uint16_t plane, std::uint64_t rowBytes) {
    const auto rowsPerStrip = std::clamp<std::uint32_t>(
        fieldOr<std::uint32_t>(tif, TIFFTAG_ROWSPERSTRIP, height), 1, height);
    Plane result{PixelBytes(rowBytes * height), rowBytes};
    for (std::uint32_t row = 0; row < height; row += rowsPerStrip) {
        const auto rows = std::min(rowsPerStrip, height - row);
        const auto expected = static_cast<tmsize_t>(rowBytes * rows);
        const auto strip = TIFFComputeStrip(tif, row, plane);
        if (TIFFReadEncodedStrip(tif, strip, result.bytes.data() + rowBytes * row, expected) != expected) {
            return std::nullopt;
        }
    }
    return result;
}

std::optional<Plane> readTilePlane(TIFF* tif, std::uint32_t width, std::uint32_t height, std::uint16_t plane,
                                   std::uint64_t rowBytes, std::uint64_t samplesPerPlane, std::uint64_t bits) {
    const auto tileWidth = fieldOr<std::uint32_t>(tif, TIFFTAG_TILEWIDTH, 0);
    const auto tileHeight = fieldOr<std::uint32_t>(tif, TIFFTAG_TILELENGTH, 0);
    const auto tileRowBytes = static_cast<std::uint64_t>(TIFFTileRowSize64(tif));
    const auto tileSize = static_cast<tmsize_t>(TIFFTileSize64(tif));
    // Tiles must start on whole bytes for their rows to be copied as bytes.
    if (tileWidth == 0 || tileHeight == 0 || (tileWidth * samplesPerPlane * bits) % 8 != 0 ||
        tileRowBytes != rowBytesFor(tileWidth, samplesPerPlane, bits) || tileSize <= 0 ||
        static_cast<std::uint64_t>(tileSize) < tileRowBytes * tileHeight) {
        return std::nullopt;
    }
    Plane result{PixelBytes(rowBytes * height), rowBytes};
    PixelBytes tile(static_cast<std::size_t>(tileSize));
    for (std::uint32_t y = 0; y < height; y += tileHeight) {
        for (std::uint32_t x = 0; x < width; x += tileWidth) {
            const auto index = TIFFComputeTile(tif, x, y, 0, plane);
            if (TIFFReadEncodedTile(tif, index, tile.data(), tileSize) != tileSize) return std::nullopt;
            const auto firstByte = x * samplesPerPlane * bits / 8;
            const auto count = std::min(tileRowBytes, rowBytes - firstByte);
            const auto rows = std::min(tileHeight, height - y);
            for (std::uint32_t row = 0; row < rows; ++row) {
                std::memcpy(result.bytes.data() + (y + row) * rowBytes + firstByte, tile.data() + row * tileRowBytes,
                            count);
            }
        }
    }
    return result;
}

// The value of sample `index` of a packed row at `bits` bits per sample (1 to 8); a sample of an
// odd width (3, 5, 6 or 7 bits) may straddle two bytes.
unsigned sampleAt(const std::uint8_t* row, std::uint64_t index, unsigned bits) {
    if (bits == 8) return row[index];
    const auto bit = index * bits;
    const auto offset = static_cast<unsigned>(bit % 8);
    unsigned window = row[bit / 8];
    unsigned windowBits = 8;
    if (offset + bits > 8) {
        window = window << 8 | row[bit / 8 + 1];
        windowBits = 16;
    }
    return (window >> (windowBits - offset - bits)) & ((1U << bits) - 1);
}

// Scales a sample of `bits` bits to 8 bits, rounding to nearest (exact for 1, 2 and 4 bits).
std::uint8_t scaledTo8(unsigned value, unsigned bits) {
    if (bits == 8) return static_cast<std::uint8_t>(value);
    const unsigned maximum = (1U << bits) - 1;
    return static_cast<std::uint8_t>((value * 255 + maximum / 2) / maximum);
}

enum class Photometric { rgb, gray, grayInverted, palette, other };

// What an image without the (required) PhotometricInterpretation tag holds, as far as it can be
// told: fax codings are white-is-zero by the fax convention; four or more samples with no alpha
// among them are taken for inks (CMYK), which the caller refuses, rather than RGB and a fourth
// sample of no meaning; otherwise RGB or gray by the number of samples, as libtiff reads them.
std::uint16_t guessedPhotometric(TIFF* tif, std::uint16_t compression, unsigned samples) {
    if (compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTFAX3 ||
        compression == COMPRESSION_CCITTFAX4 || compression == COMPRESSION_CCITTRLEW) {
        return PHOTOMETRIC_MINISWHITE;
    }
    if (samples < 3) return PHOTOMETRIC_MINISBLACK;
    if (samples == 3) return PHOTOMETRIC_RGB;
    // libtiff lists the extra samples the file declares first, then unspecified ones for the
    // samples its own default photometric leaves over.
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    const bool alpha = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) == 1 && extraCount > 0 &&
                       extraKinds != nullptr &&
                       (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA);
    return alpha ? PHOTOMETRIC_RGB : PHOTOMETRIC_SEPARATED;
}

// The fields of the first directory that decide how its samples are read.
struct Directory {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned bits = 0;
    unsigned samples = 0;
    std::uint16_t compression = COMPRESSION_NONE;
    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    bool separate = false;
    std::uint16_t photometric = 0;
};

// Reads the first directory's fields; nothing when it cannot be selected, its size exceeds
// `limits` (refused before any pixel memory is allocated) or its sample shape is impossible.
std::optional<Directory> readDirectory(TIFF* tif, const ImageLimits& limits) {
    if (!TIFFSetDirectory(tif, 0)) return std::nullopt;
    Directory d;
    d.width = fieldOr<std::uint32_t>(tif, TIFFTAG_IMAGEWIDTH, 0);
    d.height = fieldOr<std::uint32_t>(tif, TIFFTAG_IMAGELENGTH, 0);
    if (!limits.admit(d.width, d.height)) return std::nullopt;
    d.bits = fieldOr<std::uint16_t>(tif, TIFFTAG_BITSPERSAMPLE, 1);
    d.samples = fieldOr<std::uint16_t>(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    d.compression = fieldOr<std::uint16_t>(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    d.sampleFormat = fieldOr<std::uint16_t>(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    d.separate = fieldOr<std::uint16_t>(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == PLANARCONFIG_SEPARATE;
    if (d.bits == 0 || d.bits > 64 || d.samples == 0) return std::nullopt;
    if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &d.photometric) != 1) {
        d.photometric = guessedPhotometric(tif, d.compression, d.samples);
    }
    return d;
}

// The embedded profile when it is a usable RGB profile (empty otherwise) and the orientation tag.
void readDescription(TIFF* tif, DecodedSamples& result) {
    std::uint32_t profileSize = 0;
    void* profile = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &profileSize, &profile) == 1 && profile != nullptr) {
        const auto* first = static_cast<const std::uint8_t*>(profile);
        // Some writers pad the tag past the profile; the profile is the length its header gives.
        if (profileSize >= 4) {
            profileSize = std::min(profileSize, readBigEndian32(first));
        }
        result.iccProfile.assign(first, first + profileSize);
        if (!isUsableRgbProfile(result.iccProfile)) result.iccProfile.clear();
    }
    result.orientation = fieldOr<std::uint16_t>(tif, TIFFTAG_ORIENTATION, 1);
}

// Whether the layout has no direct reading and goes through libtiff's RGBA conversion: old-style
// JPEG, and YCbCr other than 8-bit JPEG (which the JPEG codec converts to RGB itself).
bool needsRgbaConversion(const Directory& d) {
    return d.compression == COMPRESSION_OJPEG ||
           (d.photometric == PHOTOMETRIC_YCBCR && (d.compression != COMPRESSION_JPEG || d.bits != 8));
}

// How the samples of a photometric interpretation become colour.
struct ColorInterpretation {
    Photometric photometric = Photometric::other;
    ColorModel model = ColorModel::other;
    unsigned colorSamples = 0;
};

ColorInterpretation interpret(const Directory& d) {
    ColorInterpretation c{Photometric::other, ColorModel::other, d.samples};
    switch (d.photometric) {
    case PHOTOMETRIC_RGB:
        c = {Photometric::rgb, ColorModel::rgb, 3};
        break;
    case PHOTOMETRIC_MINISBLACK:
        c = {Photometric::gray, ColorModel::monochrome, 1};
        break;
    case PHOTOMETRIC_MINISWHITE:
        c = {Photometric::grayInverted, ColorModel::monochrome, 1};
        break;
    case PHOTOMETRIC_PALETTE:
        c = {Photometric::palette, ColorModel::rgb, 1};
        break;
    case PHOTOMETRIC_SEPARATED:
        c.model = ColorModel::cmyk;
        break;
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
        c.model = ColorModel::lab;
        break;
    default:
        break;
    }
    // Samples of no stated type (an old writers' value) are read as the unsigned integers they are.
    if (d.sampleFormat != SAMPLEFORMAT_UINT && d.sampleFormat != SAMPLEFORMAT_VOID) {
        c.photometric = Photometric::other, c.model = ColorModel::other;
    }
    return c;
}

// Reads every sample of every plane (one plane unless the samples are stored separately),
// whatever the layout, so that a corrupt file fails the same way at any depth. Nothing when the
// rows do not match libtiff's scanline size, the planes would not fit the decoder's memory, or a
// read fails.
std::optional<std::vector<Plane>> readPlanes(TIFF* tif, const Directory& d, const TiffStream& stream,
                                             const ImageLimits& limits) {
    const std::uint64_t samplesPerPlane = d.separate ? 1 : d.samples;
    const auto rowBytes = rowBytesFor(d.width, samplesPerPlane, d.bits);
    if (static_cast<std::uint64_t>(TIFFScanlineSize64(tif)) != rowBytes) return std::nullopt;
    if (rowBytes > std::numeric_limits<std::uint64_t>::max() / 8 / d.height) return std::nullopt;
    // Many samples of many bits can make a picture within the pixel limit take gigabytes of
    // samples; all planes together must fit the decoder's memory.
    const unsigned planeCount = d.separate ? d.samples : 1;
    if (rowBytes * d.height > static_cast<std::uint64_t>(limits.decoderMemory) / planeCount) return std::nullopt;
    std::vector<Plane> planes;
    for (unsigned plane = 0; plane < planeCount; ++plane) {
        const auto p = static_cast<std::uint16_t>(plane);
        auto read = TIFFIsTiled(tif) ? readTilePlane(tif, d.width, d.height, p, rowBytes, samplesPerPlane, d.bits)
                                     : readStripPlane(tif, d.height, p, rowBytes);
        if (!read || stream.failed) return std::nullopt;
        planes.push_back(std::move(*read));
    }
    return planes;
}

// Deeper samples and other colour models are handed over as read, described truthfully, for the
// caller to refuse.
void handOverAsRead(const Directory& d, ColorModel model, std::vector<Plane>& planes, DecodedSamples& result) {
    const std::uint64_t rowBytes = planes.front().rowBytes;
    result.layout = SourceLayout{.width = d.width,
                                 .height = d.height,
                                 .bitsPerComponent = static_cast<int>(d.bits),
                                 .bitsPerPixel = static_cast<int>(std::min(d.bits * d.samples, 4096U)),
                                 .bytesPerRow = static_cast<std::int64_t>(rowBytes),
                                 .model = model,
                                 .alphaInfo = AlphaInfo::none,
                                 .byteOrder = ByteOrder::standard};
    if (planes.size() == 1) {
        result.samples = std::move(planes.front().bytes);
        return;
    }
    result.samples = PixelBytes(rowBytes * d.height * planes.size());
    for (std::size_t plane = 0; plane < planes.size(); ++plane) {
        std::ranges::copy(planes[plane].bytes, result.samples.begin() + plane * rowBytes * d.height);
    }
}

// Which extra sample, if any, is alpha, and how it is stored.
AlphaInfo alphaOf(TIFF* tif, unsigned samples, unsigned colorSamples) {
    if (samples <= colorSamples) return AlphaInfo::none;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) != 1 || extraCount == 0 ||
        extraKinds == nullptr) {
        return AlphaInfo::none;
    }
    if (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA) return AlphaInfo::premultipliedLast;
    if (extraKinds[0] == EXTRASAMPLE_UNASSALPHA) return AlphaInfo::last;
    return AlphaInfo::none;
}

using Palette = std::array<std::array<std::uint8_t, 3>, 256>;

// The colour map as 8-bit RGB. 16-bit colour maps are scaled to 8 bits by rounding v / 257; a
// map whose entries all fit in 8 bits was written by a tool that stored 8-bit values unscaled,
// and is taken as it is (the same test libtiff applies). Nothing when the map is missing.
std::optional<Palette> paletteOf(TIFF* tif, unsigned bits) {
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || red == nullptr || green == nullptr ||
        blue == nullptr) {
        return std::nullopt;
    }
    const std::size_t entries = std::size_t{1} << bits;
    bool sixteenBit = false;
    for (std::size_t i = 0; i < entries; ++i) sixteenBit |= red[i] > 255 || green[i] > 255 || blue[i] > 255;
    const auto scale = [&](std::uint16_t v) { return static_cast<std::uint8_t>(sixteenBit ? (v + 128U) / 257U : v); };
    Palette palette{};
    for (std::size_t i = 0; i < entries; ++i) palette[i] = {scale(red[i]), scale(green[i]), scale(blue[i])};
    return palette;
}

// Samples of 1 to 8 bits as 8-bit interleaved colour (palette entries looked up, inverted gray
// turned round) followed by the alpha sample when there is one.
void convertTo8Bit(const Directory& d, const ColorInterpretation& color, AlphaInfo alpha, const Palette& palette,
                   const std::vector<Plane>& planes, DecodedSamples& result) {
    const unsigned outColor = color.photometric == Photometric::palette ? 3 : color.colorSamples;
    const unsigned outBytes = outColor + (alpha == AlphaInfo::none ? 0 : 1);
    const std::uint64_t outRowBytes = std::uint64_t{d.width} * outBytes;
    result.layout = SourceLayout{.width = d.width,
                                 .height = d.height,
                                 .bitsPerComponent = 8,
                                 .bitsPerPixel = static_cast<int>(outBytes * 8),
                                 .bytesPerRow = static_cast<std::int64_t>(outRowBytes),
                                 .model = color.model,
                                 .alphaInfo = alpha,
                                 .byteOrder = ByteOrder::standard};
    result.samples = PixelBytes(outRowBytes * d.height);
    for (std::uint32_t y = 0; y < d.height; ++y) {
        std::uint8_t* out = result.samples.data() + y * outRowBytes;
        for (std::uint32_t x = 0; x < d.width; ++x) {
            const auto sample = [&](unsigned s) {
                const auto& plane = d.separate ? planes[s] : planes.front();
                const std::uint64_t index = d.separate ? x : std::uint64_t{x} * d.samples + s;
                return sampleAt(plane.bytes.data() + y * plane.rowBytes, index, d.bits);
            };
            if (color.photometric == Photometric::palette) {
                const auto& entry = palette[sample(0)];
                out = std::copy(entry.begin(), entry.end(), out);
            } else {
                for (unsigned s = 0; s < color.colorSamples; ++s) {
                    const auto value = scaledTo8(sample(s), d.bits);
                    *out++ = color.photometric == Photometric::grayInverted ? static_cast<std::uint8_t>(255 - value)
                                                                            : value;
                }
            }
            if (alpha != AlphaInfo::none) *out++ = scaledTo8(sample(color.colorSamples), d.bits);
        }
    }
}

class TiffSource final : public ImageSource {
public:
    TiffSource(std::unique_ptr<TiffStream> stream, TiffHandle tif, const ImageLimits& limits)
        : stream_(std::move(stream)), tif_(std::move(tif)), limits_(limits) {}

    std::int64_t imageCount() override { return TIFFNumberOfDirectories(tif_.get()); }

    std::optional<DecodedSamples> decodeFirstImage() override {
        auto decoded = decode();
        if (!decoded || stream_->failed) return std::nullopt;
        return decoded;
    }

private:
    std::optional<DecodedSamples> decode();
    std::optional<DecodedSamples> decodeThroughRgba(std::uint32_t width, std::uint32_t height);

    std::unique_ptr<TiffStream> stream_;
    TiffHandle tif_;
    ImageLimits limits_;
};

std::optional<DecodedSamples> TiffSource::decode() {
    TIFF* tif = tif_.get();
    auto directory = readDirectory(tif, limits_);
    if (!directory) return std::nullopt;
    Directory& d = *directory;

    DecodedSamples result;
    readDescription(tif, result);
    if (needsRgbaConversion(d)) {
        auto converted = decodeThroughRgba(d.width, d.height);
        if (!converted) return std::nullopt;
        converted->iccProfile = std::move(result.iccProfile);
        converted->orientation = result.orientation;
        return converted;
    }
    if (d.photometric == PHOTOMETRIC_YCBCR) {
        // 8-bit JPEG: the codec converts YCbCr to RGB itself, which then reads like any RGB strip.
        if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return std::nullopt;
        d.photometric = PHOTOMETRIC_RGB;
    }

    const ColorInterpretation color = interpret(d);
    if (d.samples < color.colorSamples) return std::nullopt;
    auto planes = readPlanes(tif, d, *stream_, limits_);
    if (!planes) return std::nullopt;
    if (color.photometric == Photometric::other || d.bits > 8) {
        handOverAsRead(d, color.model, *planes, result);
        return result;
    }

    const AlphaInfo alpha = alphaOf(tif, d.samples, color.colorSamples);
    Palette palette{};
    if (color.photometric == Photometric::palette) {
        const auto map = paletteOf(tif, d.bits);
        if (!map) return std::nullopt;
        palette = *map;
    }
    convertTo8Bit(d, color, alpha, palette, *planes, result);
    return result;
}

// Layouts without a direct reading (subsampled YCbCr, old-style JPEG) go through libtiff's RGBA
// conversion, which hands over premultiplied RGBA when the file has alpha.
std::optional<DecodedSamples> TiffSource::decodeThroughRgba(std::uint32_t width, std::uint32_t height) {
    TIFF* tif = tif_.get();
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) return std::nullopt;
    TIFFRGBAImage image{};
    // Stops at the first strip or tile that fails instead of going on with the rest.
    if (!TIFFRGBAImageBegin(&image, tif, 1, message)) return std::nullopt;
    const std::unique_ptr<TIFFRGBAImage, Deleter<TIFFRGBAImageEnd>> ender(&image);
    // The pixels stay as stored, top row first: the orientation tag is reported, not applied.
    image.req_orientation = ORIENTATION_TOPLEFT;
    image.orientation = ORIENTATION_TOPLEFT;
    std::vector<std::uint32_t> packed(std::size_t{width} * height);
    if (!TIFFRGBAImageGet(&image, packed.data(), width, height)) return std::nullopt;

    DecodedSamples result;
    result.layout = SourceLayout{.width = width,
                                 .height = height,
                                 .bitsPerComponent = 8,
                                 .bitsPerPixel = 32,
                                 .bytesPerRow = std::int64_t{width} * 4,
                                 .model = ColorModel::rgb,
                                 .alphaInfo = image.alpha != 0 ? AlphaInfo::premultipliedLast : AlphaInfo::noneSkipLast,
                                 .byteOrder = ByteOrder::standard};
    result.samples = PixelBytes(packed.size() * 4);
    auto* out = result.samples.data();
    for (const auto pixel : packed) {
        *out++ = static_cast<std::uint8_t>(TIFFGetR(pixel));
        *out++ = static_cast<std::uint8_t>(TIFFGetG(pixel));
        *out++ = static_cast<std::uint8_t>(TIFFGetB(pixel));
        *out++ = static_cast<std::uint8_t>(TIFFGetA(pixel));
    }
    return result;
}

}  // namespace

std::unique_ptr<ImageSource> openTiffSource(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
    auto stream = std::make_unique<TiffStream>(TiffStream{bytes, 0, false});
    const std::unique_ptr<TIFFOpenOptions, Deleter<TIFFOpenOptionsFree>> options(TIFFOpenOptionsAlloc());
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), errorHandler, stream.get());
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), warningHandler, stream.get());
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(limits.decoderMemory));
    // "m": no memory mapping, every read goes through the bounds-checked procedures above.
    TiffHandle tif(TIFFClientOpenExt("memory", "rm", stream.get(), readProc, writeProc, seekProc, closeProc, sizeProc,
                                     nullptr, nullptr, options.get()));
    if (tif == nullptr) return nullptr;
    return std::make_unique<TiffSource>(std::move(stream), std::move(tif), limits);
}

}  // namespace quorlin
