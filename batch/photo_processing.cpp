#include "batch/photo_processing.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <new>
#include <cstdio>
#include <future>
#include <optional>
#include <string_view>
#include <utility>

#include "batch/batch_request.hpp"
#include "batch/qc_report.hpp"
#include "image/decode.hpp"
#include "image/image_limits.hpp"
#include "image/orientation.hpp"
#include "image/png/png_encoder.hpp"
#include "image/thumbnail.hpp"

namespace quorlin {

namespace {

// The cause beside "Image pixels unavailable" when an allocation failed.
constexpr const char* outOfMemory = "not enough memory";

// What a successful attempt leaves behind for the row and the preview: the thumbnail of the
// verified image, or nothing when there was no memory for it (the photo is written all the same).
struct Attempt {
    PassFacts facts;
    std::optional<Raster> thumbnail;
};

std::optional<Raster> thumbnailOrNothing(const Raster& image) noexcept {
    try {
        return thumbnailOf(image, thumbnailSize);
    } catch (...) {
        return std::nullopt;
    }
}

// The thumbnail of `image`, made on a thread of its own while the caller goes on; nothing when no
// thread could start, for the caller to make it itself. The thread is joined when the future goes.
std::optional<std::future<std::optional<Raster>>> thumbnailAside(const Raster& image) noexcept {
    try {
        return std::async(std::launch::async, [&image] { return thumbnailOrNothing(image); });
    } catch (...) {
        return std::nullopt;
    }
}

// The photo's bytes read through a descriptor opened below the photos folder, or its failure.
std::expected<PixelBytes, PhotoFailure> readBelow(const PhotoRun& run, const std::filesystem::path& relative) {
    const auto& files = *run.files;
    const auto unreadable = [](int error) {
        return std::unexpected(PhotoFailure(failure_text::unreadableImage, readErrorText(error)));
    };
    const auto outside = [] { return std::unexpected(PhotoFailure(batch_text::photoOutsideFolder)); };
    // O_NONBLOCK: a FIFO put in the photo's place cannot hang the open; it is refused as not a
    // regular file below.
    const auto opened = openBelow(files, run.folders.source.fd.get(), relative, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (!opened) return opened.error() == ELOOP || opened.error() == EXDEV ? outside() : unreadable(opened.error());
    const Descriptor fd(files, *opened);
    // Reached without a link and without "..", so it lies inside; the opened file's own path
    // confirms it where the system can tell.
    if (confinementOf(files, fd.get(), run.folders.source.path, relative) == Confinement::outside) return outside();
    if (auto blocking = files.makeBlocking(fd.get()); !blocking) return unreadable(blocking.error());
    auto bytes = readAll(files, fd.get(), run.limits.maximumFileBytes());
    if (!bytes) {
        if (bytes.error() == EFBIG) {
            return std::unexpected(PhotoFailure(failure_text::pixelsUnavailable,
                                                "larger than any image the memory limits allow"));
        }
        if (bytes.error() == ENOMEM) return std::unexpected(PhotoFailure(failure_text::pixelsUnavailable, outOfMemory));
        return unreadable(bytes.error());
    }
    return std::move(*bytes);
}

// The photo decoded with the pipeline and turned upright, the bytes and the unturned raster
// released as soon as they are no longer needed.
std::expected<UprightPhoto, PhotoFailure> uprightPhoto(PixelBytes bytes, const PhotoPipeline& pipeline) {
    auto decoded = pipeline.decodePhoto(bytes);
    bytes = PixelBytes();
    if (!decoded) return std::unexpected(PhotoFailure(decoded.error().description));
    PassFacts facts;
    const bool turnedSides = decoded->upright && swapsSides(decoded->orientation);
    facts.sourceWidth = turnedSides ? decoded->raster.h : decoded->raster.w;
    facts.sourceHeight = turnedSides ? decoded->raster.w : decoded->raster.h;
    facts.orientation = decoded->orientation;
    // The source raster is not needed once oriented; moving it in lets its buffer be reused.
    Raster upright =
        decoded->upright ? std::move(decoded->raster) : oriented(std::move(decoded->raster), decoded->orientation);
    facts.outputWidth = upright.w;
    facts.outputHeight = upright.h;
    return UprightPhoto{facts, std::move(upright)};
}

std::expected<Attempt, PhotoFailure> attempt(UprightPhoto photo, const std::filesystem::path& name,
                                             const std::filesystem::path& subfolder, const PhotoRun& run,
                                             const PhotoPipeline& pipeline,
                                             const std::function<void()>& whileVerifying) {
    PassFacts facts = photo.facts;
    Raster& upright = photo.raster;

    // The watermarked photo is the upright photo with the patch laid over it: no second copy.
    auto marked = pipeline.composite(upright, run.logo, run.settings);
    if (!marked) return std::unexpected(PhotoFailure(marked.error().description));
    const auto& [composited, placement] = *marked;
    facts.placement = placement;

    const auto& files = *run.files;
    // Only the mirror below "Photos" is created, and only inside it: a vanished output folder is
    // not made again, and a folder on the way replaced by a link is refused.
    const auto target = createFoldersBelow(run.folders.photos, subfolder, files);
    if (!target) return std::unexpected(PhotoFailure(target.error().description));
    const auto view = image(upright);
    if (!view) return std::unexpected(PhotoFailure(view.error().description));
    std::optional<std::future<std::optional<Raster>>> thumbnail;
    const auto written = writePngDurably(
        *target, name, [&](PngByteSink& sink) { return pipeline.encode(*view, composited, sink); },
        [&](std::span<const std::uint8_t> file) -> std::expected<void, std::string> {
            if (whileVerifying) whileVerifying();
            auto verified = pipeline.verify(file, upright, composited, placement);
            if (!verified) return std::unexpected(verified.error().description);
            // The file holds the photo with the patch laid over it, byte for byte: laid over the
            // photo itself, which is needed no more as it was, that is the image the preview shows.
            // Its thumbnail is made while the file is flushed and named.
            layOver(upright, composited);
            thumbnail = thumbnailAside(upright);
            return {};
        },
        files);
    if (!written) {
        using Step = PngWriteFailure::Step;
        switch (written.error().step) {
            case Step::create:
                return std::unexpected(PhotoFailure(failure_text::cannotCreatePng, written.error().description));
            case Step::write:
                return std::unexpected(PhotoFailure(failure_text::pngWriteFailed, written.error().description));
            case Step::check:
            case Step::place: return std::unexpected(PhotoFailure(written.error().description));
        }
    }
    return Attempt{facts, thumbnail ? thumbnail->get() : thumbnailOrNothing(upright)};
}

}  // namespace

PhotoPipeline PhotoPipeline::standard(const ImageLimits& limits) {
    return PhotoPipeline{
        [limits](std::span<const std::uint8_t> bytes) { return decodeUpright(bytes, limits); },
        [](const Raster& photo, const Raster& logo, const WatermarkSettings& settings) {
            return quorlin::watermarkPatch(photo, logo, settings);
        },
        [](const ImageView& photo, const PixelPatch& patch, PngByteSink& sink) {
            return writePng(photo, &patch, PngEncoding{}, sink);
        },
        [limits](std::span<const std::uint8_t> file, const Raster& photo, const PixelPatch& composited,
                 const Placement& placement) { return verifySavedFile(file, photo, composited, placement, limits); },
    };
}

std::filesystem::path sheetName(std::int64_t sheet) {
    char name[48];
    std::snprintf(name, sizeof name, "preview_%03lld.png", static_cast<long long>(sheet));
    return name;
}

std::expected<void, BatchError> writePendingSheet(PhotoRun& run) {
    if (run.pending.empty()) return {};
    run.sheetNumber += 1;
    if (auto written = writePreviewSheet(run.pending, run.folders.previews, sheetName(run.sheetNumber), *run.files);
        !written) {
        return std::unexpected(std::move(written.error()));
    }
    run.pending.clear();
    return {};
}

ReadPhoto readPhoto(const std::filesystem::path& photo, const PhotoRun& run) {
    // Named by the path the scan found, whatever lies there now.
    const auto relative = photo.lexically_relative(run.folders.source.path);
    const bool below = !relative.empty() && *relative.begin() != ".." && relative != ".";
    ReadPhoto read{{}, {}, std::unexpected(PhotoFailure(batch_text::photoOutsideFolder))};
    if (!below) {
        read.relative = photo.filename().string();
        return read;
    }
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        if (!read.relative.empty()) read.relative += '/';
        read.relative += part->string();
        if (std::next(part) != relative.end()) read.subfolder /= *part;
    }
    read.bytes = readBelow(run, relative);
    return read;
}

LoadedPhoto loadPhoto(ReadPhoto read, const PhotoPipeline& pipeline) {
    auto name = std::filesystem::path(read.relative).filename();
    name += ".png";
    LoadedPhoto loaded{std::move(read.relative), std::move(read.subfolder), std::move(name),
                       std::unexpected(PhotoFailure(""))};
    if (!read.bytes) {
        loaded.upright = std::unexpected(std::move(read.bytes.error()));
        return loaded;
    }
    try {
        loaded.upright = uprightPhoto(std::move(*read.bytes), pipeline);
    } catch (const std::bad_alloc&) {
        loaded.upright = std::unexpected(PhotoFailure(failure_text::pixelsUnavailable, outOfMemory));
    }
    return loaded;
}

std::expected<void, BatchError> finishPhoto(LoadedPhoto photo, PhotoRun& run, const PhotoPipeline& pipeline,
                                            const std::function<void()>& whileVerifying) {
    std::string outputText(output_names::photos);
    outputText += '/';
    outputText += photo.relative;
    outputText += ".png";
    ReportRow row{photo.relative, outputText, std::nullopt, {}};

    std::optional<PreviewItem> preview;
    {
        std::expected<Attempt, PhotoFailure> done = std::unexpected(PhotoFailure(""));
        if (photo.upright) {
            // Memory that runs out for this photo fails this photo only.
            try {
                done = attempt(std::move(*photo.upright), photo.name, photo.subfolder, run, pipeline, whileVerifying);
            } catch (const std::bad_alloc&) {
                done = std::unexpected(PhotoFailure(failure_text::pixelsUnavailable, outOfMemory));
            }
        } else {
            done = std::unexpected(std::move(photo.upright.error()));
        }
        if (done) {
            row.facts = done->facts;
            if (done->thumbnail) preview.emplace(PreviewItem{std::move(*done->thumbnail), photo.relative});
            run.successful += 1;
        } else {
            row.error = done.error().text;
            run.failures.push_back(
                FailedPhoto{photo.relative, std::move(done.error().text), std::move(done.error().cause)});
            run.failed += 1;
        }
    }
    if (preview) run.pending.push_back(std::move(*preview));

    if (auto appended = run.report.append(reportRowText(row)); !appended) {
        return std::unexpected(BatchError{appended.error()});
    }
    run.processed += 1;
    if (run.pending.size() == sheetCapacity) return writePendingSheet(run);
    return {};
}

PhotoLoad::PhotoLoad(const std::filesystem::path& photo, const PhotoRun& run, const PhotoPipeline& pipeline,
                     Loading loading)
    : pipeline_(pipeline), read_(readPhoto(photo, run)) {
    if (loading == Loading::inTake) return;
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

LoadedPhoto PhotoLoad::take() {
    if (loading_.joinable()) loading_.join();
    if (thrown_) std::rethrow_exception(thrown_);
    if (loaded_) return std::move(*loaded_);
    return loadPhoto(std::move(*read_), pipeline_);
}

std::expected<void, BatchError> processPhoto(PhotoLoad& load, PhotoRun& run, const PhotoPipeline& pipeline,
                                             const std::function<void()>& whileVerifying) {
    return finishPhoto(load.take(), run, pipeline, whileVerifying);
}

std::expected<void, BatchError> processPhoto(const std::filesystem::path& photo, PhotoRun& run,
                                             const PhotoPipeline& pipeline) {
    PhotoLoad load(photo, run, pipeline, PhotoLoad::Loading::inTake);
    return processPhoto(load, run, pipeline);
}

}  // namespace quorlin
