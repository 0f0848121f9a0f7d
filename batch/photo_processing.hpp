// One photo through the run: read, decode and orient, watermark, write, verify, report row, sheets.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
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
// `standard(limits)` gives `decodeUpright` within the limits, `watermarkPatch`, the PNG encoder
// (`writePng` with the patch laid over the photo) and `verifySavedFile` within the same limits.
// `decodePhoto` may run on a thread of its own while another photo goes through the later stages,
// so it must be safe to call from any thread.
struct PhotoPipeline {
    std::function<std::expected<DecodedImage, Failure>(std::span<const std::uint8_t>)> decodePhoto;
    // The watermark as the pixels it changes (the photo itself stays as it is).
    std::function<std::expected<WatermarkPatch, Failure>(const Raster&, const Raster&, const WatermarkSettings&)>
        composite;
    // Encodes the photo with the patch laid over it as a PNG into the sink; false when it cannot.
    std::function<bool(const ImageView&, const PixelPatch&, PngByteSink&)> encode;
    CheckSavedFile verify;

    static PhotoPipeline standard(const ImageLimits& limits = ImageLimits::ofThisProcess());
};

// The folders a run holds from its start to its end: it reads photos only below `source` and
// writes only into the other three, always relative to their descriptors.
struct RunFolders {
    HeldFolder source;    // the resolved photos folder
    HeldFolder output;    // the output folder
    HeldFolder photos;    // its "Photos"
    HeldFolder previews;  // its "Previews"
};

// The state of one run that processPhoto works on.
struct PhotoRun {
    RunFolders folders;
    Raster logo;                   // the prepared (cropped) logo
    WatermarkSettings settings;
    AppendFile report;             // QC_report.csv, open for appending
    std::vector<PreviewItem> pending;
    std::int64_t successful = 0;
    std::int64_t failed = 0;
    std::int64_t processed = 0;
    std::int64_t sheetNumber = 0;
    const FileOperations* files = &systemFileOperations();  // every file operation of the run
    ImageLimits limits = ImageLimits::ofThisProcess();       // no photo file larger is read
    std::vector<FailedPhoto> failures = {};                  // the FAILED rows so far, with their causes
};

// Why a photo gets a FAILED row: the row's fixed text, and what the system said beside it when it
// said more ("No such file or directory" beside "Unreadable image"), which only the front ends show.
struct PhotoFailure {
    std::string text;
    std::string cause = {};

    explicit PhotoFailure(std::string_view fixedText, std::string systemSaid = {})
        : text(fixedText), cause(std::move(systemSaid)) {}
};

// One photo read from disk: its place below the photos folder as the scan found it, and its bytes
// or the text of the failure that gives it a FAILED row. Made on the run's thread, since every
// file operation of a run goes through it.
struct ReadPhoto {
    std::string relative;          // the path below the photos folder, parts joined by "/"
    std::filesystem::path subfolder;  // the folders between the photos folder and the photo
    std::expected<PixelBytes, PhotoFailure> bytes;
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
    std::filesystem::path name;  // the PNG's name in its folder: the photo's own name with ".png"
    std::expected<UprightPhoto, PhotoFailure> upright;
};

// Reads `photo` (a path the scan found below the photos folder) for processPhoto, through a
// descriptor opened below the held photos folder without following any symbolic link on the way
// (O_NOFOLLOW and O_NONBLOCK, so that a FIFO put in its place cannot hang the open), checked to be
// a regular file lying inside the folder, and read up to the size any image within the limits can
// have. Whatever the photo has turned into since the scan gives its own failure text: "A photo
// resolves outside the selected folder." for a link on the way or a file outside, "Image pixels
// unavailable" for a file too large to read or no memory for it, "Unreadable image" for the rest.
ReadPhoto readPhoto(const std::filesystem::path& photo, const PhotoRun& run);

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

// The name of sheet number `sheet` in the output folder's "Previews": preview_%03d.png.
std::filesystem::path sheetName(std::int64_t sheet);

// Writes the pending thumbnails as the next preview sheet (writePreviewSheet: a new file, never
// replacing one, nothing left behind on failure) and empties the list; does nothing when the list
// is empty. On failure the list is kept and the sheet number stays advanced.
std::expected<void, BatchError> writePendingSheet(PhotoRun& run);

// The first two steps of one photo under way: readPhoto on the constructing thread (every file
// operation of a run stays on the run's thread), then loadPhoto, on a thread of its own with
// `Loading::ahead` (so that the photo decodes while the one before it is still being finished),
// or in take() with `Loading::inTake`. Destroying it drops the photo, waiting for its thread first.
class PhotoLoad {
public:
    enum class Loading { ahead, inTake };

    PhotoLoad(const std::filesystem::path& photo, const PhotoRun& run, const PhotoPipeline& pipeline, Loading loading);
    PhotoLoad(const PhotoLoad&) = delete;
    PhotoLoad& operator=(const PhotoLoad&) = delete;
    ~PhotoLoad() = default;

    // The loaded photo, once its thread is done. Called once.
    LoadedPhoto take();

private:
    const PhotoPipeline& pipeline_;
    std::optional<ReadPhoto> read_;
    std::optional<LoadedPhoto> loaded_;
    std::exception_ptr thrown_;
    std::jthread loading_;  // last: joined before the members it writes go
};

// Watermarks one photo into run.output/Photos/<relative path>.png: its steps in their order, the
// photo's `load` (readPhoto, loadPhoto) taken and then finishPhoto, with `whileVerifying` handed on.
// The PNG is written with writePngDurably, the written file verified before it gets its final name
// ("Cannot create PNG" when the file cannot be created, "PNG write failed (check free disk space)"
// when it cannot be written or flushed), and the photo's row (PASS, or FAILED with the error)
// appended to the report. Updates the counters and the pending thumbnails, writing a sheet when 24
// have gathered. The photo is opened without following a symbolic link in its last component and
// read only through that descriptor, after checking that the file actually opened lies inside the
// folder (readPhoto); a photo that cannot be read gets a FAILED row like any other. Fails, ending
// the run, with the system's error appending the row, or a sheet's failure.
std::expected<void, BatchError> processPhoto(PhotoLoad& load, PhotoRun& run, const PhotoPipeline& pipeline,
                                             const std::function<void()>& whileVerifying = {});

// The same for `photo`, every step on this thread.
std::expected<void, BatchError> processPhoto(const std::filesystem::path& photo, PhotoRun& run,
                                             const PhotoPipeline& pipeline = PhotoPipeline::standard());

}  // namespace quorlin
