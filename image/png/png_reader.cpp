#include "image/png/png_reader.hpp"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "image/exif_orientation.hpp"
#include "image/icc_profile_check.hpp"
#include "image/image_limits.hpp"
#include "image/png/png_fast_path.hpp"
#include "image/png/png_format.hpp"

namespace quorlin {

namespace {

// Chunks over this size (libpng's PNG_USER_CHUNK_MALLOC_MAX) are rare enough that the fast path
// leaves them to libpng rather than mirror how it treats them.
constexpr std::uint32_t chunkLimit = 8'000'000;
// No ancillary chunk (a profile, EXIF) comes near this; a damaged length field must not make
// libpng allocate and zero gigabytes before it finds the file too short.
constexpr png_alloc_size_t chunkMemoryLimit = png_alloc_size_t{32} << 20;

// The frame count an animation control chunk (acTL, before the first IDAT) declares; 1 for a
// still image or an animation control chunk that is damaged or declares no frame.
std::int64_t declaredFrameCount(std::span<const std::uint8_t> bytes) {
    std::int64_t frames = 1;
    forEachChunk(bytes, [&](const PngChunk& chunk) {
        if (chunk.is(png_chunk::idat)) return false;
        if (chunk.is(png_chunk::actl) && chunk.data.size() == 8 && chunk.crcMatches()) {
            frames = std::max<std::int64_t>(1, readBigEndian32(chunk.data.data()));
            return false;
        }
        return true;
    });
    return frames;
}

// Whether the chunk list reaches the image data. A chunk before the first IDAT that runs past the
// end of the bytes leaves nothing to decode, and libpng would first allocate what its length
// field claims.
bool reachesImageData(std::span<const std::uint8_t> bytes) {
    bool found = false;
    forEachChunk(bytes, [&](const PngChunk& chunk) {
        found = chunk.is(png_chunk::idat);
        return !found;
    });
    return found;
}

// The bytes libpng reads from, with the position it has reached.
struct InputCursor {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset;
};

void readInput(png_structp png, png_bytep out, std::size_t length) {
    auto* cursor = static_cast<InputCursor*>(png_get_io_ptr(png));
    if (length > cursor->size - cursor->offset) png_error(png, "unexpected end of data");
    std::memcpy(out, cursor->data + cursor->offset, length);
    cursor->offset += length;
}

[[noreturn]] void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// libpng reports as warnings only what it can read past: damaged or doubtful ancillary chunks
// (which it drops), benign inconsistencies and surplus image data. None of them touches a pixel.
void onWarning(png_structp, png_const_charp) {}

// The one place where libpng's longjmp lands. `step` calls libpng and must hold no object with a
// destructor, since a jump skips its frame.
template <class Step>
bool guarded(png_structp png, Step&& step) noexcept {
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    step();
    return true;
}

// Reads the signature and every chunk up to the first IDAT header. Called under `guarded`.
void readHeader(png_structp png, png_infop info, InputCursor& cursor) {
    png_set_read_fn(png, &cursor, readInput);
    // Damaged critical chunks end decoding; damaged ancillary chunks are dropped.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_WARN_DISCARD);
    png_set_benign_errors(png, 1);
    // The check compares every profile with the sRGB profiles libpng knows, only to mark a match
    // as if the file had an sRGB chunk; the profile itself is read from the file (embeddedProfile).
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    png_set_chunk_malloc_max(png, chunkMemoryLimit);
    png_set_chunk_cache_max(png, 1000);
    png_read_info(png, info);
}

// What the transformed rows look like, as libpng reports after png_read_update_info.
struct RowFormat {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int bitDepth = 0;
    int channels = 0;
    bool color = false;
    std::size_t rowBytes = 0;
    int passes = 1;
};

// Asks libpng for rows in the form the Raster conversion handles best: colour as RGBA (a filler
// of 255 where the file has no alpha, so the rows are adopted without a copy), gray as one byte
// (two with alpha), palettes and sub-byte gray expanded, transparency keys turned into alpha.
// 16-bit samples stay 16-bit so that the depth is reported as it is.
void requestTransforms(png_structp png, png_infop info, RowFormat& format) {
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
    if ((colorType & PNG_COLOR_MASK_COLOR) != 0 && bitDepth <= 8) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    format.passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    format.width = png_get_image_width(png, info);
    format.height = png_get_image_height(png, info);
    format.bitDepth = png_get_bit_depth(png, info);
    format.channels = png_get_channels(png, info);
    format.color = (png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR) != 0;
    format.rowBytes = png_get_rowbytes(png, info);
}

SourceLayout layoutOf(const RowFormat& format) {
    const bool alpha = format.channels == 2 || format.channels == 4;
    return SourceLayout{format.width,
                        format.height,
                        format.bitDepth,
                        format.bitDepth * format.channels,
                        static_cast<std::int64_t>(format.rowBytes),
                        format.color ? ColorModel::rgb : ColorModel::monochrome,
                        alpha ? AlphaInfo::last : AlphaInfo::none,
                        ByteOrder::standard};
}

// The IHDR fields that decide whether the fast path applies.
struct HeaderFields {
    int colorType = -1;
    int bitDepth = 0;
    int interlace = -1;
    bool transparencyKey = false;
};

// Owns one libpng read structure with its two info structures, reading from `bytes`.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop endInfo = nullptr;
    // libpng keeps its address: the reader is neither copied nor moved.
    InputCursor cursor;
    HeaderFields header;
    RowFormat format;
    ImageLimits limits;

    PngReader(std::span<const std::uint8_t> bytes, const ImageLimits& imageLimits)
        : cursor{bytes.data(), bytes.size(), 0}, limits(imageLimits) {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
        if (png == nullptr) return;
        info = png_create_info_struct(png);
        endInfo = png_create_info_struct(png);
    }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
    ~PngReader() {
        if (png != nullptr) png_destroy_read_struct(&png, &info, &endInfo);
    }

    // The opening steps of either decoder: reads every chunk up to the image data (readHeader),
    // notes the IHDR fields in `header` and sets up the row transforms (`format`). False when a
    // structure could not be made, libpng fails or the image exceeds the image limits.
    bool open() {
        if (png == nullptr || info == nullptr || endInfo == nullptr) return false;
        const bool opened = guarded(png, [this] {
            readHeader(png, info, cursor);
            header.colorType = png_get_color_type(png, info);
            header.bitDepth = png_get_bit_depth(png, info);
            header.interlace = png_get_interlace_type(png, info);
            header.transparencyKey = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
            requestTransforms(png, info, format);
        });
        return opened && limits.admit(format.width, format.height);
    }
};

// The profile an iCCP chunk's data holds (a name of 1 to 79 bytes, its terminator, compression
// method 0 and a zlib stream), inflated; empty when the data is not of that form or the profile
// would exceed chunkMemoryLimit.
std::vector<std::uint8_t> inflatedProfile(std::span<const std::uint8_t> data) {
    const auto nameLimit = data.begin() + std::min<std::ptrdiff_t>(std::ssize(data), 80);
    const auto nameEnd = std::find(data.begin(), nameLimit, 0);
    const auto streamAt = static_cast<std::size_t>(nameEnd - data.begin()) + 2;
    if (nameEnd == data.begin() || nameEnd == nameLimit || streamAt > data.size() || data[streamAt - 1] != 0) return {};
    const DeflateDecompressor inflater = makeDeflateDecompressor();
    if (inflater == nullptr) return {};
    const auto stream = data.subspan(streamAt);
    std::vector<std::uint8_t> profile;
    for (std::size_t room = std::size_t{1} << 16;; room = std::min<std::size_t>(room * 4, chunkMemoryLimit)) {
        profile.resize(room);
        std::size_t length = 0;
        const auto result = libdeflate_zlib_decompress(inflater.get(), stream.data(), stream.size(), profile.data(),
                                                       profile.size(), &length);
        if (result == LIBDEFLATE_SUCCESS) {
            profile.resize(length);
            return profile;
        }
        if (result != LIBDEFLATE_INSUFFICIENT_SPACE || room == chunkMemoryLimit) return {};
    }
}

// The profile of the first intact iCCP chunk before PLTE and the image data, byte for byte, when it
// can describe RGB samples; empty otherwise. libpng is not asked: it drops a profile beside an
// sRGB chunk or beside a gAMA or cHRM it finds unusable, and (unless told not to check) takes a
// profile it knows as sRGB for an sRGB chunk, while the photo is in whatever space the file embeds.
std::vector<std::uint8_t> embeddedProfile(std::span<const std::uint8_t> bytes) {
    std::vector<std::uint8_t> profile;
    forEachChunk(bytes, [&](const PngChunk& chunk) {
        if (chunk.is(png_chunk::plte) || chunk.is(png_chunk::idat)) return false;
        if (!chunk.is(png_chunk::iccp) || !chunk.crcMatches()) return true;
        profile = inflatedProfile(chunk.data);
        return false;
    });
    if (!isUsableRgbProfile(profile)) profile.clear();
    return profile;
}

std::int64_t orientationOf(png_structp png, png_infop info, png_infop endInfo) {
    for (png_infop where : {info, endInfo}) {
        png_uint_32 length = 0;
        png_bytep exif = nullptr;
        if (png_get_eXIf_1(png, where, &length, &exif) != 0 && exif != nullptr) {
            return exifOrientation({exif, length});
        }
    }
    return 1;
}

// What png_read_end would leave in the end info for orientation, read from the chunks after the
// image data: the orientation of the first eXIf chunk libpng would keep (intact, starting "MM" or
// "II"), 1 when there is none. Reading ends where libpng's would end in an error (whose loss the
// decoder lets go). Nothing when the trailer holds a critical chunk other than IEND or a chunk
// over chunkLimit, whose handling is left to libpng.
std::optional<std::int64_t> trailerOrientation(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::int64_t orientation = 1;
    bool haveExif = false;
    while (offset <= bytes.size() && bytes.size() - offset >= 8) {
        const std::uint8_t* header = bytes.data() + offset;
        const std::uint32_t length = readBigEndian32(header);
        const std::uint8_t* type = header + 4;
        if (length > pngMaxChunkLength) return orientation;
        for (int i = 0; i < 4; ++i) {
            const bool letter = (type[i] >= 'A' && type[i] <= 'Z') || (type[i] >= 'a' && type[i] <= 'z');
            if (!letter) return orientation;
        }
        if (isChunkType({type, 4}, png_chunk::iend)) return orientation;
        if ((type[0] & 0x20) == 0) return std::nullopt;
        const auto chunk = chunkAt(bytes, offset);
        if (!chunk) return orientation;
        if (length > chunkLimit) return std::nullopt;
        if (!haveExif && chunk->is(png_chunk::exif) && length >= 2) {
            const std::uint8_t first = chunk->data[0];
            const std::uint8_t second = chunk->data[1];
            const bool byteOrderAccepted = first == second && (second == 'M' || second == 'I');
            if (byteOrderAccepted && chunk->crcMatches()) {
                haveExif = true;
                orientation = exifOrientation(chunk->data);
            }
        }
        offset = chunk->end();
    }
    return orientation;
}

// The longest IDAT chunk the fast path reads for an 8-bit non-interlaced image: the larger of
// chunkLimit and the raw image size with deflate's overhead (the bound png_check_chunk_length
// works with). A longer one holds more than the image and is left to libpng.
std::size_t longestImageDataChunk(std::int64_t width, std::int64_t height, int channels) {
    const auto rowFactor = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels) + 1;
    std::size_t imageLimit = static_cast<std::size_t>(height) * rowFactor;
    imageLimit += 6 + 5 * (imageLimit / std::min<std::size_t>(rowFactor, 32566) + 1);
    return std::max<std::size_t>(chunkLimit, std::min<std::size_t>(imageLimit, pngMaxChunkLength));
}

// Reads every row of every pass straight into its place in the final buffer.
bool readRows(png_structp png, const RowFormat& format, std::uint8_t* base) {
    return guarded(png, [&] {
        for (int pass = 0; pass < format.passes; ++pass) {
            std::uint8_t* row = base;
            for (std::int64_t y = 0; y < format.height; ++y, row += format.rowBytes) {
                png_read_row(png, row, nullptr);
            }
        }
    });
}

class PngSource final : public ImageSource {
public:
    PngSource(std::span<const std::uint8_t> bytes, const ImageLimits& limits) : bytes_(bytes), limits_(limits) {}

    std::int64_t imageCount() override { return declaredFrameCount(bytes_); }

    std::optional<DecodedSamples> decodeFirstImage() override {
        auto fast = decodePngFastPath(bytes_, limits_);
        if (fast.has_value()) return fast;
        return decodePngWithLibpng(bytes_, limits_);
    }

private:
    std::span<const std::uint8_t> bytes_;
    ImageLimits limits_;
};

}  // namespace

std::optional<DecodedSamples> decodePngFastPath(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
    if (!reachesImageData(bytes)) return std::nullopt;
    PngReader reader(bytes, limits);
    if (!reader.open()) return std::nullopt;
    const HeaderFields& header = reader.header;
    const RowFormat& format = reader.format;
    const InputCursor& cursor = reader.cursor;
    const bool common = header.bitDepth == 8 && header.interlace == PNG_INTERLACE_NONE && !header.transparencyKey &&
                        (header.colorType == PNG_COLOR_TYPE_RGB || header.colorType == PNG_COLOR_TYPE_RGB_ALPHA);
    if (!common || format.channels != 4 || format.bitDepth != 8 ||
        format.rowBytes != static_cast<std::size_t>(format.width) * 4) {
        return std::nullopt;
    }
    // png_read_info stops after the length and type of the first IDAT chunk.
    if (cursor.offset < 8 || !isChunkType(bytes.subspan(cursor.offset - 4, 4), png_chunk::idat)) {
        return std::nullopt;
    }

    std::size_t afterImageData = 0;
    const int channels = header.colorType == PNG_COLOR_TYPE_RGB ? 3 : 4;
    auto pixels = decodePngImageData(bytes, cursor.offset - 8, format.width, format.height, channels,
                                     longestImageDataChunk(format.width, format.height, channels), afterImageData);
    if (!pixels.has_value()) return std::nullopt;

    std::int64_t orientation = 1;
    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(reader.png, reader.info, &exifLength, &exif) != 0 && exif != nullptr) {
        orientation = exifOrientation({exif, exifLength});
    } else {
        const auto trailer = trailerOrientation(bytes, afterImageData);
        if (!trailer.has_value()) return std::nullopt;
        orientation = *trailer;
    }

    DecodedSamples decoded;
    decoded.samples = std::move(*pixels);
    decoded.layout = layoutOf(format);
    decoded.iccProfile = embeddedProfile(bytes);
    decoded.orientation = orientation;
    return decoded;
}

std::optional<DecodedSamples> decodePngWithLibpng(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
    if (!reachesImageData(bytes)) return std::nullopt;
    PngReader reader(bytes, limits);
    if (!reader.open()) return std::nullopt;
    png_structp png = reader.png;
    const RowFormat& format = reader.format;

    DecodedSamples decoded;
    try {
        decoded.samples = PixelBytes(format.rowBytes * static_cast<std::size_t>(format.height));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (!readRows(png, format, decoded.samples.data())) return std::nullopt;

    // Every row is decoded and every IDAT checked; what follows the image data (text, time,
    // IEND) cannot change a pixel, so a damaged or missing trailer is let go.
    png_infop endInfo = reader.endInfo;
    guarded(png, [&] { png_read_end(png, endInfo); });

    decoded.layout = layoutOf(format);
    decoded.iccProfile = embeddedProfile(bytes);
    decoded.orientation = orientationOf(png, reader.info, endInfo);
    return decoded;
}

bool pngHoldsRows(std::span<const std::uint8_t> bytes, std::int64_t width, std::int64_t height,
                  const ExpectedRows& expected, const ImageLimits& limits) {
    if (!reachesImageData(bytes) || declaredFrameCount(bytes) != 1) return false;
    PngReader reader(bytes, limits);
    if (!reader.open()) return false;
    const HeaderFields& header = reader.header;
    const RowFormat& format = reader.format;
    const InputCursor& cursor = reader.cursor;
    const bool written = header.bitDepth == 8 && header.interlace == PNG_INTERLACE_NONE && !header.transparencyKey &&
                         header.colorType == PNG_COLOR_TYPE_RGB_ALPHA && format.channels == 4 &&
                         format.bitDepth == 8 && format.width == width && format.height == height &&
                         format.rowBytes == static_cast<std::size_t>(width) * 4;
    if (!written || cursor.offset < 8 || !isChunkType(bytes.subspan(cursor.offset - 4, 4), png_chunk::idat)) {
        return false;
    }
    std::size_t afterImageData = 0;
    if (!imageDataHoldsRows(bytes, cursor.offset - 8, width, height, longestImageDataChunk(width, height, 4), expected,
                            afterImageData)) {
        return false;
    }
    // The fast path reads what follows the image data only when the header holds no eXIf.
    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    const bool exifInHeader = png_get_eXIf_1(reader.png, reader.info, &exifLength, &exif) != 0 && exif != nullptr;
    return exifInHeader || trailerOrientation(bytes, afterImageData).has_value();
}

std::unique_ptr<ImageSource> openPngSource(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
    if (!hasPngSignature(bytes)) return nullptr;
    return std::make_unique<PngSource>(bytes, limits);
}

}  // namespace quorlin
