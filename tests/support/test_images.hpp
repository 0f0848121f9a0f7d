// Test helpers: temporary folders, files, EXIF blocks, ICC profiles, small JPEG and PNG files.
#pragma once

// Writers and readers of small JPEG and PNG files for tests, built on libjpeg, libpng and lcms2.
// Every helper aborts the test program with a message on a library error: a failing helper is a
// fault in the test, never a result to check.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "image/png/png_encoder.hpp"
#include "image/raster.hpp"

namespace quorlin::test_support {

using Bytes = std::vector<std::uint8_t>;

// A fresh, uniquely named folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` inside the folder (not created).
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes the bytes as the whole file; returns the path.
std::filesystem::path writeFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);
Bytes readFile(const std::filesystem::path& file);

// The first `length` bytes (a truncated copy).
Bytes truncatedCopy(std::span<const std::uint8_t> bytes, std::size_t length);

// An EXIF block: "Exif\0\0" (unless `withPrefix` is false), a TIFF header in the chosen byte order
// and an IFD0 whose only entry is the orientation tag (type SHORT, count 1).
Bytes exifWithOrientation(std::uint16_t orientation, bool bigEndian = false, bool withPrefix = true);

// An RGB ICC profile with ProPhoto-like primaries and gamma 1.8, made with lcms2. A description
// of `descriptionLength` characters makes the profile as large as a test needs (a profile over
// 65,519 bytes spans several JPEG APP2 markers). Every call with the same length gives the same
// bytes.
Bytes wideGamutProfile(std::size_t descriptionLength = 16);
// A gray ICC profile (gamma 2.2), made with lcms2.
Bytes grayProfile();

enum class JpegColor { rgb, gray, cmyk };

struct JpegOptions {
    JpegColor color = JpegColor::rgb;
    int quality = 90;
    bool subsampled = true;  // 4:2:0 chroma for RGB; 4:4:4 when false
    bool progressive = false;
    Bytes exif{};      // written as one APP1 marker as given (normally starting "Exif\0\0")
    Bytes iccProfile{};  // written as APP2 "ICC_PROFILE" markers
};

// Encodes the Raster's pixels as a JPEG: RGB takes R, G, B; gray takes R; CMYK takes the four
// bytes of each pixel as C, M, Y, K (Adobe marker, as libjpeg writes it).
Bytes makeJpeg(const Raster& pixels, const JpegOptions& options = {});

// An independent plain libjpeg decode (JCS_RGB or JCS_GRAYSCALE, default settings) at scale
// `scaleNum`/8: `components` bytes per pixel, rows packed.
struct ReferenceDecode {
    std::int64_t w = 0;
    std::int64_t h = 0;
    int components = 0;
    Bytes samples;
};
ReferenceDecode referenceJpegDecode(std::span<const std::uint8_t> jpeg, unsigned scaleNum = 8);

enum class PngColor { gray = 0, rgb = 2, palette = 3, grayAlpha = 4, rgba = 6 };

// A PNG to write, with its rows packed exactly as the file stores them (before filtering):
// samples of `bitDepth` bits, big-endian for 16 bits, rows padded to whole bytes.
struct PngImage {
    std::int64_t w = 0;
    std::int64_t h = 0;
    PngColor color = PngColor::rgba;
    int bitDepth = 8;
    Bytes rows{};
    std::vector<std::array<std::uint8_t, 3>> palette;
    Bytes paletteAlpha{};                                       // tRNS of a palette image
    std::optional<std::array<std::uint16_t, 3>> transparentKey;  // tRNS of gray ([0]) or RGB
    Bytes iccProfile{};                                         // iCCP
    bool srgb = false;                                          // sRGB chunk
    Bytes exif{};                                               // eXIf (TIFF header first)
    bool interlaced = false;
};

// The Raster as an 8-bit RGBA PNG image description.
PngImage rgbaPng(const Raster& pixels);
// Encodes with libpng.
Bytes makePng(const PngImage& image);

// One whole chunk (length, type, data, CRC).
Bytes pngChunk(std::string_view type, std::span<const std::uint8_t> data);
// The PNG with `chunk` (whole, as pngChunk makes it) inserted before the first chunk of type
// `before`.
Bytes insertPngChunk(std::span<const std::uint8_t> png, std::string_view before, std::span<const std::uint8_t> chunk);
// Where each chunk of the PNG starts (its length field), with its type.
struct ChunkPlace {
    std::string type;
    std::size_t offset;
    std::size_t dataLength;
};
std::vector<ChunkPlace> pngChunks(std::span<const std::uint8_t> png);

// The Raster as our encoder writes it with `encoding` (bands of another size, another filter).
Bytes encodedPng(const Raster& raster, const PngEncoding& encoding);

// A valid 8-bit RGBA PNG of width x height, clear but for one opaque pixel at its top left,
// deflated row by row so that no buffer of its pixels' size is made: a few hundred kilobytes that
// decode to gigabytes.
Bytes largeClearPng(std::uint32_t width, std::uint32_t height);

// An animated PNG (acTL, fcTL and fdAT chunks with correct CRCs) whose frames are the given
// equally sized Rasters; the first frame is also the default image.
Bytes makeAnimatedPng(const std::vector<Raster>& frames);

// The profile of the PNG's iCCP chunk as libpng reads it, or nothing without one.
std::optional<Bytes> pngIccProfile(std::span<const std::uint8_t> png);

}  // namespace quorlin::test_support
