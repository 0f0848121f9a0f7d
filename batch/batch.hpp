#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "batch/shard.hpp"
#include "image/failure.hpp"

namespace quorlin {

// The nine supported photo extensions, lower case.
inline constexpr std::array<std::string_view, 9> extensions{"jpg", "jpeg", "png", "heic", "heif",
                                                            "tif", "tiff", "webp", "bmp"};

// A file-system error of the batch, carrying the system's own description of it (for example the
// strerror text with the path).
struct FileSystemError {
    std::string description;
    friend bool operator==(const FileSystemError&, const FileSystemError&) = default;
};

// What an error that ends a run is about, when its text does not say which file it means: the
// logo, the photos folder or the destination given to the run. A file-system error's text names
// its path itself.
enum class ErrorSubject { none, logo, photosFolder, destination };

// Why a run ended without a result: one of the batch's fixed texts, or a file-system error.
struct BatchError {
    std::variant<Failure, FileSystemError> error;
    ErrorSubject subject = ErrorSubject::none;

    // The text shown to the user: a Failure's description exactly, or the file-system error's own text.
    std::string description() const;
};

// What a run that ended normally returns.
struct BatchResult {
    std::filesystem::path output;           // the output folder this run created
    std::int64_t successful = 0;            // photos whose report row says PASS
    std::int64_t total = 0;                 // photos found by the scan (never 0), or the shard's (0 or more)
    std::optional<std::string> stopReason;  // set when a stop request ended the loop early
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
