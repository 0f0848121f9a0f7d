// Failure, the error of the image core, the watermark code and the sheets, and its fixed texts.
#pragma once

#include <string>
#include <string_view>

namespace quorlin {

// The one error of the image core, the watermark code and the preview sheets: a fixed English
// text that reaches the user unchanged (report row, summary, window).
struct Failure {
    std::string description;

    explicit Failure(std::string_view text) : description(text) {}
    friend bool operator==(const Failure&, const Failure&) = default;
};

// Every fixed text of the image core, the watermark code and the preview sheets.
namespace failure_text {
inline constexpr std::string_view couldNotCreateImage = "Could not create image";
inline constexpr std::string_view unreadableImage = "Unreadable image";
inline constexpr std::string_view multiFrame = "Multi-frame images are not supported";
inline constexpr std::string_view decodingFailed = "Image decoding failed";
inline constexpr std::string_view only8Bit = "Only 8-bit photos supported; higher bit depth left untouched";
inline constexpr std::string_view rgbOrGrayRequired = "RGB or grayscale image required; convert CMYK first";
inline constexpr std::string_view pixelsUnavailable = "Image pixels unavailable";
inline constexpr std::string_view unsupportedLayout = "Unsupported pixel layout";
inline constexpr std::string_view cannotCreatePng = "Cannot create PNG";
inline constexpr std::string_view pngWriteFailed = "PNG write failed (check free disk space)";
inline constexpr std::string_view logoTransparent = "Logo is completely transparent";
inline constexpr std::string_view cannotResizeLogo = "Cannot resize logo";
inline constexpr std::string_view previewAllocationFailed = "Preview allocation failed";
inline constexpr std::string_view previewWriteFailed = "Preview write failed";
}  // namespace failure_text

}  // namespace quorlin
