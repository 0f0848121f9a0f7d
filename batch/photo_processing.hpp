// One photo through the run: read, decode and orient, watermark, write, verify, report row, sheets.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "batch/batch.hpp"
#include "batch/file_system.hpp"
#include "batch/preview_sheet.hpp"
#include "batch/qc_report.hpp"
#include "batch/verification.hpp"
#include "image/decode.hpp"
#include "image/pixel_bytes.hpp"
#include "image/png/png_encoder.hpp"
#include "image/raster.hpp"
#include "watermark/compositing.hpp"
#include "watermark/watermark_settings.hpp"

namespace quorlin {

// Thumbnails gathered before a preview sheet is written.
inline constexpr std::size_t sheetCapacity = 24;
// The longer side of a preview thumbnail, in pixels.
inline constexpr std::int64_t thumbnailSize = 280;

// The decoding, compositing, encoding and reading back of one photo, replaceable in tests to
// provoke the faults that verification exists to catch (and to watch the order of the stages).
// `standard()` gives `decodeBytes`, `watermarkPatch`, the PNG encoder (`writePng` with the patch
// laid over the photo) and `decode`. `decodePhoto` may run on a thread of its own while another
// photo goes through the later stages, so it must be safe to call from any thread.
struct PhotoPipeline {
    std::function<std::expected<DecodedImage, Failure>(std::span<const std::uint8_t>)> decodePhoto;
    // The watermark as the pixels it changes (the photo itself stays as it is).
    std::function<std::expected<WatermarkPatch, Failure>(const Raster&, const Raster&, const WatermarkSettings&)>
        composite;
    // Encodes the photo with the patch laid over it as a PNG into the sink; false when it cannot.
    std::function<bool(const ImageView&, const PixelPatch&, PngByteSink&)> encode;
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
    const FileOperations* files = &systemFileOperations();  // every file operation of the run
};

// One photo read from disk: its place below the photos folder and its bytes (absent when it could
// not be read). Made on the run's thread, since every file operation of a run goes through it.
struct ReadPhoto {
    std::string relative;          // the path below the photos folder, parts joined by "/"
    std::filesystem::path subfolder;  // the folders between the photos folder and the photo
    std::optional<PixelBytes> bytes;
};

// A photo decoded and turned upright, with what its report row records of it.
struct UprightPhoto {
    PassFacts facts;  // sizes and orientation; the placement is still to come
    Raster raster;
};

// A photo ready for compositing: read, then decoded and turned upright, or the text of the
// failure that gives it a FAILED row.
struct LoadedPhoto {
    std::string relative;
    std::filesystem::path subfolder;
    std::expected<UprightPhoto, std::string> upright;
};

// Reads `photo` for processPhoto: resolves it, checks that it lies inside the folder, opens it
// without following a symbolic link in its last component and reads it through that descriptor
// after checking that the file actually opened lies inside the folder. Fails with "A photo resolves
// outside the selected folder." (nothing outside read); an unreadable photo gives absent bytes.
std::expected<ReadPhoto, BatchError> readPhoto(const std::filesystem::path& photo, const PhotoRun& run);

// Decodes the bytes with the pipeline and turns the result upright, releasing the bytes and the
// unturned raster as soon as they are no longer needed. Touches no file and no state of the run,
// so it may run on any thread.
LoadedPhoto loadPhoto(ReadPhoto read, const PhotoPipeline& pipeline);

// The rest of processPhoto for a loaded photo: composites, writes and verifies it, makes its
// thumbnail, appends its row, updates the counters and writes a sheet when 24 thumbnails have
// gathered. `whileVerifying` is called on this thread once the PNG is written, just before it is
// reopened: the moment when one core is left idle until the next photo's encoding.
std::expected<void, BatchError> finishPhoto(LoadedPhoto photo, PhotoRun& run, const PhotoPipeline& pipeline,
                                            const std::function<void()>& whileVerifying = {});

// The location of sheet number `sheet` in `output`: Previews/preview_%03d.png.
std::filesystem::path sheetLocation(const std::filesystem::path& output, std::int64_t sheet);

// Writes the pending thumbnails as the next preview sheet (writePreviewSheet: a new file, never
// replacing one, nothing left behind on failure) and empties the list; does nothing when the list
// is empty. On failure the list is kept and the sheet number stays advanced.
std::expected<void, BatchError> writePendingSheet(PhotoRun& run);

// Watermarks one photo (readPhoto, loadPhoto, finishPhoto in turn) into run.output/Photos/<relative path>.png with writePngDurably, the
// written file verified before it gets its final name ("Cannot create PNG" when the file cannot be
// created, "PNG write failed (check free disk space)" when it cannot be written or flushed), and
// appends the photo's row (PASS, or FAILED with the error) to
// the report. Updates the counters and the pending thumbnails, writing a sheet when 24 have
// gathered. The photo is opened without following a symbolic link in its last component and read
// only through that descriptor, after checking that the file actually opened lies inside the
// folder. Fails, ending the run, with "A photo resolves outside the selected folder." (no row
// written, nothing outside read), the system's error appending the row, or a sheet's failure.
std::expected<void, BatchError> processPhoto(const std::filesystem::path& photo, PhotoRun& run,
                                             const PhotoPipeline& pipeline = PhotoPipeline::standard());

}  // namespace quorlin
