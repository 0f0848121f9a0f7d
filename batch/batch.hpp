// What the batch shares: image extensions, BatchError, BatchResult, the run's fixed texts.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "batch/shard.hpp"
#include "image/failure.hpp"

namespace quorlin {

// What an image file is wanted as: a photo of the batch, or its logo.
enum class ImageRole { photo, logo };

// The file name extensions of the images the batch takes, lower case: the first nine are those of
// a photo; a logo may have any of the ten, "gif" too.
inline constexpr std::array<std::string_view, 10> imageExtensions{"jpg", "jpeg", "png", "heic", "heif",
                                                                  "tif", "tiff", "webp", "bmp", "gif"};

// The extensions of imageExtensions that an image in `role` may have.
constexpr std::span<const std::string_view> extensionsFor(ImageRole role) {
    return std::span(imageExtensions).first(role == ImageRole::photo ? 9 : imageExtensions.size());
}

// True when `name` (a file name, or a path whose last component is one) has an extension of an
// image in `role`, in any ASCII letter case: the text after the last "." of its last component,
// unless that "." begins the component (".png" has none, as with std::filesystem::path).
bool hasSupportedExtension(std::string_view name, ImageRole role = ImageRole::photo);

// A file-system error of the batch, carrying the system's own description of it (for example the
// strerror text with the path).
struct FileSystemError {
    std::string description;
    int number = 0;  // the system's error number, 0 when the error has none
    friend bool operator==(const FileSystemError&, const FileSystemError&) = default;
};

// The system's own text for error number `number` ("No such file or directory").
std::string systemErrorText(int number);

// What an error that ends a run is about, when its text does not say which file it means: the
// logo, the photos folder or the destination given to the run. A file-system error's text names
// its path itself.
enum class ErrorSubject { none, logo, photosFolder, destination };

// Why a run ended without a result: one of the batch's fixed texts, or a file-system error.
struct BatchError {
    std::variant<Failure, FileSystemError> error;
    ErrorSubject subject = ErrorSubject::none;
    // What the system said beside a fixed text, when it said more ("No such file or directory"
    // beside "Unreadable image"); empty otherwise. The front ends show it after the text.
    std::string cause = {};

    // The text shown to the user: a Failure's description exactly, or the file-system error's own text.
    std::string description() const;
    // The description followed by the cause in parentheses, when there is one.
    std::string explained() const;
};

// A photo whose row says FAILED: its path below the photos folder (parts joined by "/"), the
// row's text, and what the system said beside it when it said more (empty otherwise). The report
// holds the text only; the front ends may show the cause as well.
struct FailedPhoto {
    std::string relative;
    std::string text;
    std::string cause = {};
    friend bool operator==(const FailedPhoto&, const FailedPhoto&) = default;
};

// What a run that ended normally returns.
struct BatchResult {
    std::filesystem::path output;           // the output folder this run created
    std::int64_t successful = 0;            // photos whose report row says PASS
    std::int64_t total = 0;                 // photos found by the scan (never 0), or the shard's (0 or more)
    std::optional<std::string> stopReason;  // set when a stop request ended the loop early
    std::vector<FailedPhoto> failures = {};  // every FAILED row of the run, in the report's order
};

// Called after each finished photo with (handled count, total count, file name); the run waits
// until it returns.
using BatchProgress = std::function<void(std::int64_t handled, std::int64_t total, const std::string& fileName)>;

namespace batch_text {
inline constexpr std::string_view outputInsideFolder = "Choose an output location outside the photos folder.";
inline constexpr std::string_view cannotReadFolder = "Cannot read photos folder";
inline constexpr std::string_view noSupportedPhotos = "No supported photos found in the selected folder";
inline constexpr std::string_view photoOutsideFolder = "A photo resolves outside the selected folder.";
inline constexpr std::string_view stopped = "Stopped. Completed photos were kept.";
inline constexpr std::string_view invalidShard = "A shard must be K/N with 0 <= K < N.";
}  // namespace batch_text

}  // namespace quorlin
