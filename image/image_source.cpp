/*
 * Picks a codec from the leading bytes of a file, without regard to any file name. The signatures
 * are tried in turn and the first match settles it: if that codec fails to open the bytes, no
 * other is tried.
 */
#include "image/image_source.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "image/png/png_format.hpp"

namespace quorlin {

namespace {

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view prefix, std::size_t offset = 0) {
    if (bytes.size() < offset + prefix.size()) return false;
    // Compared as unsigned bytes, since a plain char may be signed and 0xFF would then never
    // match.
    return std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// An ISO base media file whose major brand names a HEIF image or image sequence (HEVC, AVIF and the
// generic image and sequence brands).
bool isHeif(std::span<const std::uint8_t> bytes) {
    // The box size fills bytes 0 to 3, "ftyp" 4 to 7 and the major brand 8 to 11, hence the
    // minimum of 12.
    if (!startsWith(bytes, "ftyp", 4) || bytes.size() < 12) return false;
    constexpr std::array<std::string_view, 12> brands{"heic", "heix", "heim", "heis", "hevc", "hevx",
                                                      "hevm", "hevs", "mif1", "msf1", "avif", "avis"};
    return std::ranges::any_of(brands, [&](std::string_view brand) { return startsWith(bytes, brand, 8); });
}

}  // namespace

std::unique_ptr<ImageSource> openImageSource(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
    using namespace std::string_view_literals;
    // The sv suffix keeps embedded zeros: "II*\0"sv has four characters, while a conversion from a
    // C string would stop at three.
    if (startsWith(bytes, "\xFF\xD8\xFF"sv)) return openJpegSource(bytes, limits);
    if (hasPngSignature(bytes)) return openPngSource(bytes, limits);
    // Classic TIFF (42) and BigTIFF (43), in either byte order.
    if (startsWith(bytes, "II*\0"sv) || startsWith(bytes, "MM\0*"sv) || startsWith(bytes, "II+\0"sv) ||
        startsWith(bytes, "MM\0+"sv)) {
        return openTiffSource(bytes, limits);
    }
    // RIFF also holds other formats, so the form type at byte 8 must match as well.
    if (startsWith(bytes, "RIFF"sv) && startsWith(bytes, "WEBP"sv, 8)) return openWebpSource(bytes, limits);
    if (isHeif(bytes)) return openHeifSource(bytes, limits);
    if (startsWith(bytes, "BM"sv)) return openBmpSource(bytes, limits);
    if (startsWith(bytes, "GIF87a"sv) || startsWith(bytes, "GIF89a"sv)) return openGifSource(bytes, limits);
    return nullptr;
}

}  // namespace quorlin
