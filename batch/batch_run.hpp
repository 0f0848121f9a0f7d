// The batch run (runBatch) with its replaceable seams, and the output folder's creation.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>

#include "batch/batch.hpp"
#include "batch/file_system.hpp"
#include "batch/photo_processing.hpp"
#include "watermark/watermark_settings.hpp"

namespace quorlin {

// What a run uses that tests replace: the file operations, the per-photo pipeline, and a hook
// called with the sorted photo list after the scan and before the output folder is created (to
// change the photos folder between scan and processing).
struct BatchSeams {
    const FileOperations& files = systemFileOperations();
    std::optional<PhotoPipeline> pipeline;  // PhotoPipeline::standard() when absent
    std::function<void(std::span<const std::filesystem::path>)> afterScan;
};

// Watermarks every supported photo under `folder` into a new output folder inside `destination`,
// verifying each PNG, writing the QC report, preview sheets and the summary. Synchronous; a stop
// requested through `stop` is observed before each photo only. The report is flushed to stable
// storage when the run ends, and the summary is placed atomically and durably; a failure to flush
// the report at a normal end ends the run with the system's error. The pixel buffers kept for
// reuse while photos follow one another are given back to the system when the run returns.
// With a `shard`, only that shard's photos of the sorted scan are processed, into an output folder
// whose name ends with "-" and the shard mark and whose summary has the shard's line after the
// first; a shard without photos is a complete run of none. An invalid shard fails with "A shard
// must be K/N with 0 <= K < N." before anything is read.
std::expected<BatchResult, BatchError> runBatch(const std::filesystem::path& folder,
                                                const std::filesystem::path& logoFile,
                                                const std::filesystem::path& destination,
                                                const WatermarkSettings& settings, const BatchProgress& progress,
                                                std::stop_token stop, const BatchSeams& seams = {},
                                                std::optional<Shard> shard = std::nullopt);

// Creates a new output folder inside `destination` (and `destination` itself when missing), named
// after `folder`: its last component, "-Watermarked-", the UTC time stamp, "-" and 6 random
// hexadecimal digits, then "-" and `mark` when one is given. A clash of names draws a new random
// part; any other failure is the system's error.
std::expected<std::filesystem::path, BatchError> createOutputFolder(const std::filesystem::path& destination,
                                                                    const std::filesystem::path& folder,
                                                                    std::string_view mark,
                                                                    const FileOperations& files);

}  // namespace quorlin
