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
#include "batch/batch_request.hpp"
#include "batch/file_system.hpp"
#include "batch/photo_processing.hpp"

namespace quorlin {

// What a run uses that tests replace: the file operations, the per-photo pipeline, and a hook
// called with the sorted photo list after the scan and before the output folder is created (to
// change the photos folder between scan and processing).
struct BatchSeams {
    const FileOperations& files = systemFileOperations();
    std::optional<PhotoPipeline> pipeline;  // PhotoPipeline::standard() when absent
    std::function<void(std::span<const std::filesystem::path>)> afterScan;
};

// Watermarks every supported photo under `request.folder` into a new output folder inside
// `request.destination`, verifying each PNG, writing the QC report, preview sheets and the summary.
// Synchronous; a stop requested through `stop` is observed before each photo only. The report is
// flushed to stable storage when the run ends, and the summary is placed atomically and durably; a
// failure to flush the report at a normal end ends the run with the system's error. The pixel
// buffers kept for reuse while photos follow one another are given back to the system when the run
// returns. With a `request.shard`, only that shard's photos of the sorted scan are processed, into
// an output folder whose name ends with "-" and the shard mark and whose summary has the shard's
// line after the first; a shard without photos is a complete run of none. An invalid shard fails
// with "A shard must be K/N with 0 <= K < N." before anything is read.
std::expected<BatchResult, BatchError> runBatch(const BatchRequest& request, const BatchProgress& progress,
                                                std::stop_token stop, const BatchSeams& seams = {});

// Creates a new output folder inside `destination` (and `destination` itself when missing), named
// after `folder`: its last component, "-Watermarked-", the UTC time stamp, "-" and 6 random
// hexadecimal digits, then "-" and `mark` when one is given, and holds it. The folder is made
// relative to a descriptor of `destination` (whose last component must not be a symbolic link)
// and opened without following a link. A clash of names draws a new random part; any other
// failure is the system's error.
std::expected<HeldFolder, BatchError> createOutputFolder(const std::filesystem::path& destination,
                                                        const std::filesystem::path& folder, std::string_view mark,
                                                        const FileOperations& files);

}  // namespace quorlin
