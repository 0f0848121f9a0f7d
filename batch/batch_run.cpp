#include "batch/batch_run.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <memory>
#include <new>
#include <thread>
#include <utility>

#include "batch/file_system.hpp"
#include "batch/memory_limits.hpp"
#include "batch/photo_processing.hpp"
#include "batch/photo_scan.hpp"
#include "batch/preview_sheet.hpp"
#include "image/pixel_pool.hpp"
#include "batch/qc_report.hpp"
#include "image/decode.hpp"
#include "image/image_limits.hpp"
#include "image/orientation.hpp"
#include "watermark/logo.hpp"

namespace quorlin {

namespace {

// The logo read, decoded within `limits` (and no larger than a logo may be), turned upright and
// cropped: an unreadable logo is "Unreadable image".
std::expected<Raster, BatchError> logoFrom(const std::filesystem::path& logoFile, const ImageLimits& limits,
                                           const FileOperations& files) {
    const auto subject = [](Failure failure) { return BatchError{std::move(failure), ErrorSubject::logo}; };
    const auto logoLimits = limits.withAtMostPixels(maximumLogoPixels);
    const auto bytes = readWholeFile(logoFile, logoLimits.maximumFileBytes(), files);
    if (!bytes) {
        auto error = subject(Failure(failure_text::unreadableImage));
        error.cause = bytes.error().number == EFBIG ? std::string("larger than any logo can be")
                                                    : readErrorText(bytes.error().number);
        return std::unexpected(std::move(error));
    }
    auto decoded = decodeBytes(*bytes, logoLimits);
    if (!decoded) return std::unexpected(subject(decoded.error()));
    auto cropped = cropLogo(oriented(std::move(decoded->raster), decoded->orientation));
    if (!cropped) return std::unexpected(subject(cropped.error()));
    return std::move(*cropped);
}

// The same, memory that runs out on the way being "Image pixels unavailable" rather than an abort.
std::expected<Raster, BatchError> preparedLogo(const std::filesystem::path& logoFile, const ImageLimits& limits,
                                               const FileOperations& files) {
    try {
        return logoFrom(logoFile, limits, files);
    } catch (const std::bad_alloc&) {
        return std::unexpected(
            BatchError{Failure(failure_text::pixelsUnavailable), ErrorSubject::logo, "not enough memory"});
    }
}

}  // namespace

std::expected<HeldFolder, BatchError> createOutputFolder(const std::filesystem::path& destination,
                                                        const std::filesystem::path& folder, std::string_view mark,
                                                        const FileOperations& files) {
    if (auto made = createFolders(destination, files); !made) return std::unexpected(BatchError{made.error()});
    // From here on the destination is reached only through this descriptor.
    auto place = holdFolder(destination, files);
    if (!place) return std::unexpected(BatchError{place.error()});
    const std::string stem = folder.filename().string() + "-Watermarked-" + fileNameTimeStamp() + "-";
    while (true) {
        auto name = stem + randomUuidText().substr(0, 6);
        if (!mark.empty()) {
            name += '-';
            name += mark;
        }
        // Only a clash of names draws again; anything else (a read-only or vanished destination)
        // would fail the same way forever.
        auto made = files.makeFolderAt(place->fd.get(), name);
        if (!made && made.error() == EEXIST) continue;
        if (!made) return std::unexpected(BatchError{fileSystemError(made.error(), destination / name)});
        // The new folder itself, held: should it have been swapped for a link meanwhile, nothing
        // is written through that link.
        const auto opened = files.openAt(place->fd.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (!opened) return std::unexpected(BatchError{fileSystemError(opened.error(), destination / name)});
        return HeldFolder{Descriptor(files, *opened), destination / name};
    }
}

namespace {

// With at least this much memory for the run, the text libraries cannot run short while they set up
// beside the first photo.
constexpr std::int64_t memoryToLoadFontsBeside = std::int64_t{2} << 30;

// The photos folder and the destination, resolved, once the request has passed its checks.
struct Locations {
    std::filesystem::path folder;
    std::filesystem::path destination;
};

// The checks made before anything is read: a valid shard, an output place outside the photos folder.
std::expected<Locations, BatchError> checkedLocations(const BatchRequest& request) {
    if (request.shard && !isValid(*request.shard)) {
        return std::unexpected(BatchError{Failure(batch_text::invalidShard)});
    }
    Locations locations{resolvedPath(request.folder), resolvedPath(request.destination)};
    if (isWithin(locations.destination, locations.folder)) {
        return std::unexpected(BatchError{Failure(batch_text::outputInsideFolder), ErrorSubject::destination});
    }
    return locations;
}

// The photos a run processes, sorted, and for a shard the summary line that says which part of the
// scan they are.
struct ScannedPhotos {
    std::vector<std::filesystem::path> photos;
    std::optional<std::string> scopeLine;
};

std::expected<ScannedPhotos, BatchError> scannedPhotos(const BatchRequest& request, const Locations& locations,
                                                       const BatchSeams& seams) {
    auto photos = scanPhotos(locations.folder, resolvedPath(request.logo), seams.files);
    if (!photos) {
        // "Cannot read photos folder" says what but not which; a system error names its path.
        auto error = photos.error();
        if (std::holds_alternative<Failure>(error.error)) error.subject = ErrorSubject::photosFolder;
        return std::unexpected(std::move(error));
    }
    sortByPath(*photos);
    if (photos->empty()) {
        return std::unexpected(BatchError{Failure(batch_text::noSupportedPhotos), ErrorSubject::photosFolder});
    }
    ScannedPhotos scanned{std::move(*photos), std::nullopt};
    if (request.shard) {
        scanned.scopeLine = shardSummaryLine(*request.shard, static_cast<std::int64_t>(scanned.photos.size()),
                                             runKey(locations.folder, request.logo, request.settings, scanned.photos));
        scanned.photos = shardPhotos(scanned.photos, *request.shard);
    }
    if (seams.afterScan) seams.afterScan(scanned.photos);
    return scanned;
}

// The output folder with its two folders and the report with its header, open for appending;
// every one of them new.
struct OutputTree {
    HeldFolder output;
    HeldFolder photos;
    HeldFolder previews;
    AppendFile report;
};

std::expected<OutputTree, BatchError> createdOutputTree(const BatchRequest& request, const Locations& locations,
                                                        const FileOperations& files) {
    auto output = createOutputFolder(locations.destination, locations.folder,
                                     request.shard ? shardMark(*request.shard) : "", files);
    if (!output) return std::unexpected(output.error());
    auto photos = createFolderIn(*output, output_names::photos, files);
    if (!photos) return std::unexpected(BatchError{photos.error()});
    auto previews = createFolderIn(*output, output_names::previews, files);
    if (!previews) return std::unexpected(BatchError{previews.error()});
    auto report = AppendFile::create(*output, output_names::report, reportHeader, files);
    if (!report) return std::unexpected(BatchError{report.error()});
    return OutputTree{std::move(*output), std::move(*photos), std::move(*previews), std::move(*report)};
}

// Processes the photos in order, each photo's loading overlapping the end of the one before it (so
// a run holds at most two photos' pixels); a stop drops the photo loaded ahead. Returns the stop
// reason when a stop request ended the loop early.
// `whenWritten` is called once each photo's PNG is written, before its verification.
std::expected<std::optional<std::string>, BatchError> processedPhotos(std::span<const std::filesystem::path> photos,
                                                                      PhotoRun& run, const PhotoPipeline& pipeline,
                                                                      const BatchProgress& progress,
                                                                      const std::stop_token& stop,
                                                                      const std::function<void()>& whenWritten) {
    const auto total = static_cast<std::int64_t>(photos.size());
    std::unique_ptr<PhotoLoad> next;
    for (std::int64_t i = 0; i < total; ++i) {
        if (stop.stop_requested()) return std::string(batch_text::stopped);
        const auto& photo = photos[static_cast<std::size_t>(i)];
        auto current = next ? std::move(next)
                            : std::make_unique<PhotoLoad>(photo, run, pipeline, PhotoLoad::Loading::ahead);
        // Started once the photo in hand is written, while it is verified on one core.
        const auto loadNext = [&] {
            if (whenWritten) whenWritten();
            if (i + 1 < total && !stop.stop_requested()) {
                next = std::make_unique<PhotoLoad>(photos[static_cast<std::size_t>(i + 1)], run, pipeline,
                                                   PhotoLoad::Loading::ahead);
            }
        };
        if (auto done = processPhoto(*current, run, pipeline, loadNext); !done) return std::unexpected(done.error());
        current.reset();
        if (progress) progress(i + 1, total, photo.filename().string());
    }
    return std::nullopt;
}

// The end of a run: the last sheet, the report flushed, the summary placed.
std::expected<void, BatchError> finishedRun(PhotoRun& run, const SummaryFacts& facts) {
    if (auto written = writePendingSheet(run); !written) return std::unexpected(written.error());
    if (auto synced = run.report.sync(); !synced) return std::unexpected(BatchError{synced.error()});
    if (auto written = writeAtomically(run.folders.output, output_names::summary, summaryText(facts), *run.files);
        !written) {
        return std::unexpected(BatchError{written.error()});
    }
    return {};
}

std::expected<BatchResult, BatchError> runWithSeams(const BatchRequest& request, const BatchProgress& progress,
                                                    const std::stop_token& stop, const BatchSeams& seams) {
    const auto locations = checkedLocations(request);
    if (!locations) return std::unexpected(locations.error());
    // The fonts of the preview sheets load on the other core meanwhile (joined when the run ends).
    std::jthread fonts;
    try {
        fonts = std::jthread(prepareTextRendering);
    } catch (...) {
        // No thread: the first sheet loads them itself.
    }
    const auto& files = seams.files;
    // What a photo may take, the control groups' limits included: read once for the run.
    const auto limits = batchImageLimits(files);
    auto logo = preparedLogo(request.logo, limits, files);
    if (!logo) return std::unexpected(logo.error());
    auto scanned = scannedPhotos(request, *locations, seams);
    if (!scanned) return std::unexpected(scanned.error());
    // Where memory is scarce the fonts are ready before the first photo takes its memory: set up
    // under memory pressure, the text libraries would abort rather than fail. With memory to spare
    // they load beside the first photo and are joined once its PNG is written, before any sheet
    // (a sheet needs a verified photo's thumbnail).
    if (limits.memoryBytes < memoryToLoadFontsBeside && fonts.joinable()) fonts.join();
    // Photos are read only below this descriptor from here on.
    auto source = holdFolder(locations->folder, files);
    if (!source) return std::unexpected(BatchError{Failure(batch_text::cannotReadFolder), ErrorSubject::photosFolder});
    auto tree = createdOutputTree(request, *locations, files);
    if (!tree) return std::unexpected(tree.error());

    PhotoRun run{RunFolders{std::move(*source), std::move(tree->output), std::move(tree->photos),
                            std::move(tree->previews)},
                 std::move(*logo), request.settings, std::move(tree->report), {}, 0, 0, 0, 0, &files, limits};
    const auto pipeline = seams.pipeline ? *seams.pipeline : PhotoPipeline::standard(limits);
    const auto stopReason = processedPhotos(scanned->photos, run, pipeline, progress, stop, [&fonts] {
        if (fonts.joinable()) fonts.join();
    });
    if (!stopReason) {
        // The rows written so far are flushed all the same; the error that ended the run matters
        // more than one of this flush.
        (void)run.report.sync();
        return std::unexpected(stopReason.error());
    }
    const auto total = static_cast<std::int64_t>(scanned->photos.size());
    const SummaryFacts facts{total,          run.processed,   run.successful, run.failed,       *stopReason,
                             locations->folder, request.logo, request.settings, scanned->scopeLine};
    // The photos are done: the buffers kept for them go back to the system before the last sheet
    // is drawn, which under a tight memory limit would otherwise not find room.
    pixel_pool::trim();
    if (auto finished = finishedRun(run, facts); !finished) {
        (void)run.report.sync();
        return std::unexpected(finished.error());
    }
    return BatchResult{run.folders.output.path, run.successful, total, *stopReason, std::move(run.failures)};
}

}  // namespace

std::expected<BatchResult, BatchError> runBatch(const BatchRequest& request, const BatchProgress& progress,
                                                std::stop_token stop, const BatchSeams& seams) {
    auto result = runWithSeams(request, progress, stop, seams);
    // Pixel buffers are kept for reuse while photos follow one another; between batches the
    // memory goes back to the system.
    pixel_pool::trim();
    return result;
}

}  // namespace quorlin
