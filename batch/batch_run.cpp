#include "batch/batch_run.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "batch/file_system.hpp"
#include "batch/photo_processing.hpp"
#include "batch/photo_scan.hpp"
#include "batch/preview_sheet.hpp"
#include "image/pixel_pool.hpp"
#include "batch/qc_report.hpp"
#include "image/decode.hpp"
#include "image/orientation.hpp"
#include "watermark/logo.hpp"

namespace quorlin {

namespace {

std::expected<Raster, BatchError> preparedLogo(const std::filesystem::path& logoFile) {
    auto decoded = decode(logoFile);
    if (!decoded) return std::unexpected(BatchError{decoded.error()});
    auto cropped = cropLogo(oriented(std::move(decoded->raster), decoded->orientation));
    if (!cropped) return std::unexpected(BatchError{cropped.error()});
    return std::move(*cropped);
}

}  // namespace

std::expected<std::filesystem::path, BatchError> createOutputFolder(const std::filesystem::path& destination,
                                                                    const std::filesystem::path& folder,
                                                                    std::string_view mark,
                                                                    const FileOperations& files) {
    if (auto made = createFolders(destination, files); !made) return std::unexpected(BatchError{made.error()});
    const std::string stem = folder.filename().string() + "-Watermarked-" + fileNameTimeStamp() + "-";
    while (true) {
        auto name = stem + randomUuidText().substr(0, 6);
        if (!mark.empty()) {
            name += '-';
            name += mark;
        }
        const auto output = destination / name;
        auto made = createFolderExclusively(output, files);
        if (made) return output;
        // Only a clash of names draws again; anything else (a read-only or vanished destination)
        // would fail the same way forever.
        if (!files.pathStatus(output, LastLink::noFollow)) return std::unexpected(BatchError{made.error()});
    }
}

namespace {

// The photo after the one in hand, loaded ahead: read on the run's thread (every file operation of
// a run stays on it), then decoded and turned upright on a thread of its own while the photo in
// hand is verified and thumbnailed on one core. Only this one photo is loaded ahead, so a run holds
// at most two photos' pixels. Destroying it drops the photo, waiting for its thread first.
class PhotoAhead {
public:
    PhotoAhead(const std::filesystem::path& photo, const PhotoRun& run, const PhotoPipeline& pipeline)
        : pipeline_(pipeline), read_(readPhoto(photo, run)) {
        if (!read_) return;
        try {
            loading_ = std::jthread([this] {
                try {
                    loaded_.emplace(loadPhoto(std::move(*read_), pipeline_));
                } catch (...) {
                    thrown_ = std::current_exception();
                }
            });
        } catch (...) {
            // No thread: take() loads the photo itself.
        }
    }
    PhotoAhead(const PhotoAhead&) = delete;
    PhotoAhead& operator=(const PhotoAhead&) = delete;
    ~PhotoAhead() = default;

    // The loaded photo, once its thread is done; the error of reading it when that ends the run.
    std::expected<LoadedPhoto, BatchError> take() {
        if (loading_.joinable()) loading_.join();
        if (thrown_) std::rethrow_exception(thrown_);
        if (loaded_) return std::move(*loaded_);
        if (!read_) return std::unexpected(read_.error());
        return loadPhoto(std::move(*read_), pipeline_);
    }

private:
    const PhotoPipeline& pipeline_;
    std::expected<ReadPhoto, BatchError> read_;
    std::optional<LoadedPhoto> loaded_;
    std::exception_ptr thrown_;
    std::jthread loading_;  // last: joined before the members it writes go
};

std::expected<BatchResult, BatchError> runWithSeams(const std::filesystem::path& folder,
                                                    const std::filesystem::path& logoFile,
                                                    const std::filesystem::path& destination,
                                                    const WatermarkSettings& settings, const BatchProgress& progress,
                                                    std::stop_token stop, const BatchSeams& seams,
                                                    std::optional<Shard> shard) {
    if (shard && !isValid(*shard)) return std::unexpected(BatchError{Failure(batch_text::invalidShard)});
    const auto& files = seams.files;
    // The fonts of the preview sheets load on the other core meanwhile (joined when the run ends).
    std::jthread fonts;
    try {
        fonts = std::jthread(prepareTextRendering);
    } catch (...) {
        // No thread: the first sheet loads them itself.
    }
    const auto resolvedFolder = resolvedPath(folder);
    const auto resolvedDestination = resolvedPath(destination);
    if (isWithin(resolvedDestination, resolvedFolder)) {
        return std::unexpected(BatchError{Failure(batch_text::outputInsideFolder), ErrorSubject::destination});
    }

    auto logo = preparedLogo(logoFile);
    if (!logo) return std::unexpected(BatchError{logo.error().error, ErrorSubject::logo});

    auto photos = scanPhotos(resolvedFolder, resolvedPath(logoFile), files);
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
    std::optional<std::string> scopeLine;
    if (shard) {
        scopeLine = shardSummaryLine(*shard, static_cast<std::int64_t>(photos->size()),
                                     runKey(resolvedFolder, logoFile, settings, *photos));
        *photos = shardPhotos(*photos, *shard);
    }
    if (seams.afterScan) seams.afterScan(*photos);

    auto output = createOutputFolder(resolvedDestination, resolvedFolder, shard ? shardMark(*shard) : "", files);
    if (!output) return std::unexpected(output.error());
    for (const char* name : {"Photos", "Previews"}) {
        if (auto made = createFolderExclusively(*output / name, files); !made) {
            return std::unexpected(BatchError{made.error()});
        }
    }
    const auto reportFile = *output / "QC_report.csv";
    if (auto written = writeWholeFile(reportFile, reportHeader, files); !written) {
        return std::unexpected(BatchError{written.error()});
    }
    auto report = AppendFile::open(reportFile, files);
    if (!report) return std::unexpected(BatchError{report.error()});

    PhotoRun run{resolvedFolder, *output, std::move(*logo), settings, std::move(*report), {}, 0, 0, 0, 0, &files};
    // Whatever ends the run, the rows written so far are flushed to stable storage; the error
    // that ended it matters more than one of this flush.
    const auto ended = [&run](BatchError error) {
        (void)run.report.sync();
        return std::unexpected(std::move(error));
    };
    const auto total = static_cast<std::int64_t>(photos->size());
    const auto pipeline = seams.pipeline ? *seams.pipeline : PhotoPipeline::standard();
    std::optional<std::string> stopReason;
    // Photos still go through the stages one after another and in order; only the loading of the
    // next photo overlaps the end of the one in hand. A stop drops the photo loaded ahead.
    std::optional<PhotoAhead> ahead;
    for (std::int64_t i = 0; i < total; ++i) {
        if (stop.stop_requested()) {
            stopReason.emplace(batch_text::stopped);
            break;
        }
        const auto& photo = (*photos)[static_cast<std::size_t>(i)];
        if (!ahead) ahead.emplace(photo, run, pipeline);
        auto loaded = ahead->take();
        ahead.reset();
        if (!loaded) return ended(loaded.error());
        const auto loadNext = [&] {
            if (i + 1 < total && !stop.stop_requested()) {
                ahead.emplace((*photos)[static_cast<std::size_t>(i + 1)], run, pipeline);
            }
        };
        if (auto done = finishPhoto(std::move(*loaded), run, pipeline, loadNext); !done) return ended(done.error());
        if (progress) progress(i + 1, total, photo.filename().string());
    }
    ahead.reset();
    if (auto written = writePendingSheet(run); !written) return ended(written.error());
    if (auto synced = run.report.sync(); !synced) return ended(BatchError{synced.error()});

    const SummaryFacts facts{total, run.processed, run.successful, run.failed, stopReason,
                             resolvedFolder, logoFile, settings, scopeLine};
    if (auto written = writeAtomically(*output / "Processing_summary.txt", summaryText(facts), files); !written) {
        return std::unexpected(BatchError{written.error()});
    }
    return BatchResult{*output, run.successful, total, stopReason};
}

}  // namespace

std::expected<BatchResult, BatchError> runBatch(const std::filesystem::path& folder,
                                                const std::filesystem::path& logoFile,
                                                const std::filesystem::path& destination,
                                                const WatermarkSettings& settings, const BatchProgress& progress,
                                                std::stop_token stop, const BatchSeams& seams,
                                                std::optional<Shard> shard) {
    auto result = runWithSeams(folder, logoFile, destination, settings, progress, std::move(stop), seams, shard);
    // Pixel buffers are kept for reuse while photos follow one another; between batches the
    // memory goes back to the system.
    pixel_pool::trim();
    return result;
}

}  // namespace quorlin
