#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "batch/batch.hpp"
#include "batch/file_system.hpp"
#include "batch/preview_sheet.hpp"
#include "batch/verification.hpp"
#include "image/raster.hpp"
#include "watermark/compositing.hpp"
#include "watermark/watermark_settings.hpp"

namespace quorlin {

// Thumbnails gathered before a preview sheet is written.
inline constexpr std::size_t sheetCapacity = 24;
// The longer side of a preview thumbnail, in pixels.
inline constexpr std::int64_t thumbnailSize = 280;

// The compositing, writing and reading back of one photo, replaceable in tests to provoke the
// faults that verification exists to catch. `standard()` gives `watermark`, `save` and `decode`.
struct PhotoPipeline {
    std::function<std::expected<Watermarked, Failure>(const Raster&, const Raster&, const WatermarkSettings&)>
        composite;
    std::function<std::expected<void, Failure>(const Raster&, const std::filesystem::path&)> save;
    ReopenFile reopen;

    static PhotoPipeline standard();
};

// The state of one run that processPhoto works on.
struct PhotoRun {
    std::filesystem::path folder;  // the resolved photos folder
    std::filesystem::path output;  // the output folder
    Raster logo;                   // the prepared (cropped) logo
    WatermarkSettings settings;
    AppendFile report;             // QC_report.csv, open for appending
    std::vector<PreviewItem> pending;
    std::int64_t successful = 0;
    std::int64_t failed = 0;
    std::int64_t processed = 0;
    std::int64_t sheetNumber = 0;
};

// The location of sheet number `sheet` in `output`: Previews/preview_%03d.png.
std::filesystem::path sheetLocation(const std::filesystem::path& output, std::int64_t sheet);

// Writes the pending thumbnails as the next preview sheet and empties the list; does nothing when
// the list is empty. On failure the list is kept and the sheet number stays advanced.
std::expected<void, BatchError> flush(PhotoRun& run);

// Watermarks one photo into run.output/Photos/<relative path>.png, verifying the written file
// before it gets its final name, and appends the photo's row (PASS, or FAILED with the error) to
// the report. Updates the counters and the pending thumbnails, writing a sheet when 24 have
// gathered. Fails, ending the run, with "A photo resolves outside the selected folder." (no row
// written), the system's error appending the row, or a sheet's failure.
std::expected<void, BatchError> processPhoto(const std::filesystem::path& photo, PhotoRun& run,
                                             const PhotoPipeline& pipeline = PhotoPipeline::standard());

}  // namespace quorlin
