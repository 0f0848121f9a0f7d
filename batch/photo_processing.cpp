#include "batch/photo_processing.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "batch/qc_report.hpp"
#include "image/decode.hpp"
#include "image/orientation.hpp"
#include "image/png_writer.hpp"
#include "image/thumbnail.hpp"

namespace quorlin {

namespace {

// What a successful attempt leaves behind for the row and the preview.
struct Attempt {
    PassFacts facts;
    Raster verified;
};

// Removes the temporary file of an attempt unless it was moved into place.
class TemporaryFile {
public:
    TemporaryFile() = default;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (path_) removeQuietly(*path_);
    }
    const std::filesystem::path& record(std::filesystem::path path) { return path_.emplace(std::move(path)); }
    void release() { path_.reset(); }

private:
    std::optional<std::filesystem::path> path_;
};

std::expected<Attempt, std::string> attempt(const std::filesystem::path& photo, const std::filesystem::path& target,
                                            const PhotoRun& run, const PhotoPipeline& pipeline) {
    auto decoded = decode(photo);
    if (!decoded) return std::unexpected(decoded.error().description);
    PassFacts facts;
    facts.sourceWidth = decoded->raster.w;
    facts.sourceHeight = decoded->raster.h;
    facts.orientation = decoded->orientation;
    // The source raster is not needed once oriented; moving it in lets its buffer be reused.
    const Raster upright = oriented(std::move(decoded->raster), decoded->orientation);
    facts.outputWidth = upright.w;
    facts.outputHeight = upright.h;

    auto marked = pipeline.composite(upright, run.logo, run.settings);
    if (!marked) return std::unexpected(marked.error().description);
    const auto& [composited, placement] = *marked;
    facts.placement = placement;

    if (auto made = createFolders(target.parent_path()); !made) return std::unexpected(made.error().description);
    TemporaryFile temporary;
    const auto& aside = temporary.record(target.parent_path() / ("." + randomUuidText() + ".png"));
    if (auto saved = pipeline.save(composited, aside); !saved) return std::unexpected(saved.error().description);
    auto verified = verifySavedFile(aside, upright, composited, placement, pipeline.reopen);
    if (!verified) return std::unexpected(verified.error().description);
    if (auto moved = moveWithoutReplacing(aside, target); !moved) return std::unexpected(moved.error().description);
    temporary.release();
    return Attempt{facts, std::move(*verified)};
}

}  // namespace

PhotoPipeline PhotoPipeline::standard() {
    return PhotoPipeline{
        [](const Raster& photo, const Raster& logo, const WatermarkSettings& settings) {
            return quorlin::watermark(photo, logo, settings);
        },
        [](const Raster& raster, const std::filesystem::path& file) { return quorlin::save(raster, file); },
        [](const std::filesystem::path& file) { return quorlin::decode(file); },
    };
}

std::filesystem::path sheetLocation(const std::filesystem::path& output, std::int64_t sheet) {
    char name[48];
    std::snprintf(name, sizeof name, "preview_%03lld.png", static_cast<long long>(sheet));
    return output / "Previews" / name;
}

std::expected<void, BatchError> flush(PhotoRun& run) {
    if (run.pending.empty()) return {};
    run.sheetNumber += 1;
    if (auto written = previewSheet(run.pending, sheetLocation(run.output, run.sheetNumber)); !written) {
        return std::unexpected(BatchError{written.error()});
    }
    run.pending.clear();
    return {};
}

std::expected<void, BatchError> processPhoto(const std::filesystem::path& photo, PhotoRun& run,
                                             const PhotoPipeline& pipeline) {
    const auto folderParts = pathComponents(run.folder);
    const auto photoParts = pathComponents(resolvedPath(photo));
    const bool inside = photoParts.size() > folderParts.size() &&
                        std::equal(folderParts.begin(), folderParts.end(), photoParts.begin());
    if (!inside) return std::unexpected(BatchError{Failure(batch_text::photoOutsideFolder)});

    std::string relative;
    for (auto part = photoParts.begin() + static_cast<std::ptrdiff_t>(folderParts.size()); part != photoParts.end();
         ++part) {
        if (!relative.empty()) relative += '/';
        relative += *part;
    }
    const std::string outputText = "Photos/" + relative + ".png";
    ReportRow row{relative, outputText, std::nullopt, {}};

    std::optional<PreviewItem> preview;
    {
        auto done = attempt(photo, run.output / outputText, run, pipeline);
        if (done) {
            row.facts = done->facts;
            preview.emplace(PreviewItem{thumbnailOf(done->verified, thumbnailSize), relative});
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
    if (run.pending.size() == sheetCapacity) return flush(run);
    return {};
}

}  // namespace quorlin
