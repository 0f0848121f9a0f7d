// Test writers of small TIFF, WebP, HEIF, BMP and GIF files, and an ICC profile.
#pragma once

// Writers of small TIFF, WebP, HEIF, BMP and GIF files for tests and fuzz seeds, built on libtiff,
// libwebp(mux), libheif, giflib and lcms2. A library error aborts the program with a message: a
// failing writer is a fault in the test, never a result to check.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <gif_lib.h>
#include <libheif/heif.h>
#include <tiffio.h>

namespace quorlin::test_support {

using Bytes = std::vector<std::uint8_t>;

// A well-formed RGB display profile made by lcms2 (primaries near P3, gamma 2.2); a PNG reader
// checks the profiles it keeps.
Bytes displayProfile();

// One page of a TIFF file as libtiff is asked to write it. `data` holds the samples of all rows,
// contiguous (or plane after plane for a separate planar configuration), packed at `bits`.
// `codedStrips`, when not empty, replaces `data`: strips already coded with `compression`, written
// as they are (so a strip may hold something other than what the tags declare).
struct TiffPage {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint16_t bits = 8;
    std::uint16_t samples = 3;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    std::vector<std::uint16_t> extraSamples;
    std::vector<std::uint16_t> colormap;  // red, green, blue entries one after the other
    std::uint32_t tileSize = 0;           // square tiles when not 0
    std::uint16_t orientation = 0;        // not written when 0
    Bytes icc;
    Bytes data;
    std::uint32_t rowsPerStrip = 0;  // 0: the whole image for JPEG, else one row
    std::vector<Bytes> codedStrips;
};

// Classic TIFF in the machine's byte order, or BigTIFF in the byte order named.
enum class TiffFormat { classic, bigLittleEndian, bigBigEndian };

// The pages as one TIFF file (pages after the first are marked as pages of a multi-page file).
Bytes writeTiff(const std::vector<TiffPage>& pages, TiffFormat format = TiffFormat::classic);
Bytes writeTiff(const TiffPage& page, TiffFormat format = TiffFormat::classic);
// The strips of a TIFF's first page as they are coded in the file.
std::vector<Bytes> tiffCodedStrips(const Bytes& tiff);

// Encodes straight RGBA as a WebP, losslessly keeping the colour of transparent pixels, or lossy.
Bytes encodeWebp(int w, int h, const Bytes& rgba, bool lossless);
// The WebP with ICCP and EXIF chunks added (each only when not empty).
Bytes webpWithChunks(const Bytes& image, const Bytes& icc, const Bytes& exif);
// An animated WebP whose frames are the given still WebPs, each covering the whole canvas.
Bytes webpAnimation(const std::vector<Bytes>& frames);

// What goes into one BMP file: the pixel data as stored (rows padded, bottom-up unless the
// height is negative), a palette of B, G, R, 0 quads (B, G, R triples for a 12-byte header), and
// the header's fields.
struct Bmp {
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    Bytes palette;
    Bytes data;
    // 12 (OS/2 1.x, 16-bit sizes), 16 to 64 (OS/2 2.x: the 40-byte fields cut short or followed
    // by zeros), 40, 52, 56, 108 or 124 (Windows versions 3 to 5).
    std::uint32_t headerSize = 40;
    // Red, green, blue, alpha: inside a 52-byte or larger Windows header as far as it holds them;
    // after a 40-byte header when the compression is 3 (three masks) or 6 (four).
    std::array<std::uint32_t, 4> masks{};
    Bytes profile;                          // embedded after the pixels (version 5 header)
    std::uint32_t gap = 0;                  // unused bytes (0xEE) between the palette and the pixels
};
Bytes buildBmp(const Bmp& bmp);

struct GifFrame {
    int left = 0;
    int top = 0;
    int width = 1;
    int height = 1;
    bool interlaced = false;
    int transparent = NO_TRANSPARENT_COLOR;  // no graphics control block when NO_TRANSPARENT_COLOR
    std::vector<GifColorType> localColours;  // none when empty
    Bytes indices;                           // width * height, rows top first
};
// A GIF89a of the given screen, global palette (none when empty) and frames, written with giflib.
Bytes writeGif(int screenWidth, int screenHeight, const std::vector<GifColorType>& globalColours,
               const std::vector<GifFrame>& frames);

// One top-level HEIF image to encode: its pixels come from `fill`, given each plane and its stride.
struct HeifPicture {
    int w = 64;
    int h = 64;
    heif_colorspace colorspace = heif_colorspace_RGB;
    heif_chroma chroma = heif_chroma_interleaved_RGB;
    heif_channel channel = heif_channel_interleaved;
    int bits = 8;
    std::function<void(std::uint8_t* plane, int stride)> fill;
    Bytes icc;
    heif_orientation orientation = heif_orientation_normal;
    Bytes exif;
};
// Whether libheif has an HEVC encoder (x265) here.
bool hevcEncoderAvailable();
// Encodes the pictures as top-level images of one HEIF file (the first is the primary image);
// nothing when the encoder is missing or refuses.
std::optional<Bytes> encodeHeif(const std::vector<HeifPicture>& pictures);

}  // namespace quorlin::test_support
