#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>

#include "batch/batch.hpp"
#include "batch/file_system.hpp"
#include "batch/photo_processing.hpp"

namespace quorlin {

// What a run uses that tests replace: the file operations, the per-photo pipeline, and a hook
// called with the sorted photo list after the scan and before the output folder is created (to
// change the photos folder between scan and processing).
struct BatchSeams {
    const FileOperations& files = systemFileOperations();
    std::optional<PhotoPipeline> pipeline;  // PhotoPipeline::standard(files) when absent
    std::function<void(std::span<const std::filesystem::path>)> afterScan;
};

// Batch::run with its seams. The report is flushed to stable storage when the run ends, and the
// summary is placed atomically and durably. A failure to flush the report at a normal end ends the
// run with the system's error.
std::expected<BatchResult, BatchError> runBatch(const std::filesystem::path& folder,
                                                const std::filesystem::path& logoFile,
                                                const std::filesystem::path& destination,
                                                const WatermarkSettings& settings, const BatchProgress& progress,
                                                std::stop_token stop, const BatchSeams& seams);

}  // namespace quorlin
