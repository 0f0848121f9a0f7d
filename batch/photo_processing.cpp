#include "batch/photo_processing.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "batch/batch_request.hpp"
#include "batch/qc_report.hpp"
#include "image/decode.hpp"
#include "image/orientation.hpp"
#include "image/png/png_encoder.hpp"
#include "image/thumbnail.hpp"

namespace quorlin {

namespace {

// What a successful attempt leaves behind for the row and the preview.
struct Attempt {
    PassFacts facts;
    Raster verified;
};

// Whether `path` (resolved) names something inside `folder` other than the folder itself.
bool liesInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    return isWithin(path, folder) && pathComponents(path).size() > pathComponents(folder).size();
}

// The photo's bytes read through a descriptor whose file was checked to lie inside the folder.
// Outside: the run must end; absent bytes: the photo is unreadable.
struct OpenedPhoto {
    bool outside = false;
    std::optional<PixelBytes> bytes;
};

OpenedPhoto openPhoto(const std::filesystem::path& photo, const std::filesystem::path& resolved,
                      const std::filesystem::path& folder, const FileOperations& files) {
    // O_NOFOLLOW: a link put in place of the photo after the scan is not opened through; the
    // resolved path (already checked) is tried instead. O_NONBLOCK: a FIFO put there cannot hang
    // the open, and is refused as not a regular file below.
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    auto opened = files.open(photo, flags, 0);
    if (!opened && opened.error() == ELOOP) opened = files.open(resolved, flags, 0);
    if (!opened) return {};
    const Descriptor fd(files, *opened);
    // The check applies to the file actually opened, whatever was swapped along its path.
    switch (confinementOf(files, fd.get(), folder, resolved.lexically_relative(folder))) {
        case Confinement::inside: break;
        case Confinement::outside: return {true, std::nullopt};
        case Confinement::unknown: return {};
    }
    auto bytes = readAll(files, fd.get());
    if (!bytes) return {};
    return {false, std::move(*bytes)};
}

std::expected<Attempt, std::string> attempt(UprightPhoto photo, const std::filesystem::path& target,
                                            const std::filesystem::path& subfolder, const PhotoRun& run,
                                            const PhotoPipeline& pipeline, const std::function<void()>& whileVerifying) {
    PassFacts facts = photo.facts;
    const Raster& upright = photo.raster;

    // The watermarked photo is the upright photo with the patch laid over it: no second copy.
    auto marked = pipeline.composite(upright, run.logo, run.settings);
    if (!marked) return std::unexpected(marked.error().description);
    const auto& [composited, placement] = *marked;
    facts.placement = placement;

    const auto& files = *run.files;
    // Only the mirror below "Photos" is created: a vanished output folder is not made again.
    if (auto made = createFoldersBelow(run.output / output_names::photos, subfolder, files); !made) {
        return std::unexpected(made.error().description);
    }
    const auto view = image(upright);
    if (!view) return std::unexpected(view.error().description);
    std::optional<Raster> verified;
    const auto written = writePngDurably(
        target, [&](PngByteSink& sink) { return pipeline.encode(*view, composited, sink); },
        [&](std::span<const std::uint8_t> file) -> std::expected<void, std::string> {
            if (whileVerifying) whileVerifying();
            auto reopened = verifySavedFile(file, upright, composited, placement, pipeline.reopen);
            if (!reopened) return std::unexpected(reopened.error().description);
            verified.emplace(std::move(*reopened));
            return {};
        },
        files);
    if (!written) {
        using Step = PngWriteFailure::Step;
        switch (written.error().step) {
            case Step::create: return std::unexpected(std::string(failure_text::cannotCreatePng));
            case Step::write: return std::unexpected(std::string(failure_text::pngWriteFailed));
            case Step::check:
            case Step::place: return std::unexpected(written.error().description);
        }
    }
    return Attempt{facts, std::move(*verified)};
}

}  // namespace

PhotoPipeline PhotoPipeline::standard() {
    return PhotoPipeline{
        [](std::span<const std::uint8_t> bytes) { return decodeBytes(bytes); },
        [](const Raster& photo, const Raster& logo, const WatermarkSettings& settings) {
            return quorlin::watermarkPatch(photo, logo, settings);
        },
        [](const ImageView& photo, const PixelPatch& patch, PngByteSink& sink) {
            return writePng(photo, &patch, PngEncoding{}, sink);
        },
        [](std::span<const std::uint8_t> file) { return decodeBytes(file); },
    };
}

std::filesystem::path sheetLocation(const std::filesystem::path& output, std::int64_t sheet) {
    char name[48];
    std::snprintf(name, sizeof name, "preview_%03lld.png", static_cast<long long>(sheet));
    return output / output_names::previews / name;
}

std::expected<void, BatchError> writePendingSheet(PhotoRun& run) {
    if (run.pending.empty()) return {};
    run.sheetNumber += 1;
    if (auto written = writePreviewSheet(run.pending, sheetLocation(run.output, run.sheetNumber), *run.files);
        !written) {
        return std::unexpected(BatchError{written.error()});
    }
    run.pending.clear();
    return {};
}

std::expected<ReadPhoto, BatchError> readPhoto(const std::filesystem::path& photo, const PhotoRun& run) {
    const auto resolved = resolvedPath(photo);
    if (!liesInside(resolved, run.folder)) return std::unexpected(BatchError{Failure(batch_text::photoOutsideFolder)});
    const auto folderParts = pathComponents(run.folder);
    const auto photoParts = pathComponents(resolved);

    ReadPhoto read;
    for (auto part = photoParts.begin() + static_cast<std::ptrdiff_t>(folderParts.size()); part != photoParts.end();
         ++part) {
        if (!read.relative.empty()) read.relative += '/';
        read.relative += *part;
        if (part + 1 != photoParts.end()) read.subfolder /= *part;
    }
    auto opened = openPhoto(photo, resolved, run.folder, *run.files);
    if (opened.outside) return std::unexpected(BatchError{Failure(batch_text::photoOutsideFolder)});
    read.bytes = std::move(opened.bytes);
    return read;
}

LoadedPhoto loadPhoto(ReadPhoto read, const PhotoPipeline& pipeline) {
    LoadedPhoto loaded{std::move(read.relative), std::move(read.subfolder), std::unexpected(std::string())};
    if (!read.bytes) {
        loaded.upright = std::unexpected(std::string(failure_text::unreadableImage));
        return loaded;
    }
    auto decoded = pipeline.decodePhoto(*read.bytes);
    read.bytes.reset();
    if (!decoded) {
        loaded.upright = std::unexpected(decoded.error().description);
        return loaded;
    }
    PassFacts facts;
    facts.sourceWidth = decoded->raster.w;
    facts.sourceHeight = decoded->raster.h;
    facts.orientation = decoded->orientation;
    // The source raster is not needed once oriented; moving it in lets its buffer be reused.
    Raster upright = oriented(std::move(decoded->raster), decoded->orientation);
    facts.outputWidth = upright.w;
    facts.outputHeight = upright.h;
    loaded.upright = UprightPhoto{facts, std::move(upright)};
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
        std::expected<Attempt, std::string> done = std::unexpected(std::string());
        if (photo.upright) {
            done = attempt(std::move(*photo.upright), run.output / outputText, photo.subfolder, run, pipeline,
                           whileVerifying);
        } else {
            done = std::unexpected(std::move(photo.upright.error()));
        }
        if (done) {
            row.facts = done->facts;
            preview.emplace(PreviewItem{thumbnailOf(done->verified, thumbnailSize), photo.relative});
            run.successful += 1;
        } else {
            row.error = std::move(done.error());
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
    if (!read_ || loading == Loading::inTake) return;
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

std::expected<LoadedPhoto, BatchError> PhotoLoad::take() {
    if (loading_.joinable()) loading_.join();
    if (thrown_) std::rethrow_exception(thrown_);
    if (loaded_) return std::move(*loaded_);
    if (!read_) return std::unexpected(read_.error());
    return loadPhoto(std::move(*read_), pipeline_);
}

std::expected<void, BatchError> processPhoto(PhotoLoad& load, PhotoRun& run, const PhotoPipeline& pipeline,
                                             const std::function<void()>& whileVerifying) {
    auto loaded = load.take();
    if (!loaded) return std::unexpected(loaded.error());
    return finishPhoto(std::move(*loaded), run, pipeline, whileVerifying);
}

std::expected<void, BatchError> processPhoto(const std::filesystem::path& photo, PhotoRun& run,
                                             const PhotoPipeline& pipeline) {
    PhotoLoad load(photo, run, pipeline, PhotoLoad::Loading::inTake);
    return processPhoto(load, run, pipeline);
}

}  // namespace quorlin
