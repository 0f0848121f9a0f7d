#include "batch/photo_processing.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "batch/qc_report.hpp"
#include "image/decode.hpp"
#include "image/orientation.hpp"
#include "image/png/png_encoder.hpp"
#include "image/png/png_file_sink.hpp"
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
    explicit TemporaryFile(const FileOperations& files) : files_(files) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (path_) removeQuietly(*path_, files_);
    }
    const std::filesystem::path& record(std::filesystem::path path) { return path_.emplace(std::move(path)); }
    void release() { path_.reset(); }

private:
    const FileOperations& files_;
    std::optional<std::filesystem::path> path_;
};

bool liesBelow(const std::vector<std::string>& folderParts, const std::vector<std::string>& parts) {
    return parts.size() > folderParts.size() && std::equal(folderParts.begin(), folderParts.end(), parts.begin());
}

// The photo's bytes read through a descriptor whose file was checked to lie inside the folder.
// Outside: the run must end; absent bytes: the photo is unreadable.
struct OpenedPhoto {
    bool outside = false;
    std::optional<PixelBytes> bytes;
};

OpenedPhoto openPhoto(const std::filesystem::path& photo, const std::filesystem::path& resolved,
                      const std::vector<std::string>& folderParts, const FileOperations& files) {
    // O_NOFOLLOW: a link put in place of the photo after the scan is not opened through; the
    // resolved path (already checked) is tried instead. O_NONBLOCK: a FIFO put there cannot hang
    // the open, and is refused as not a regular file below.
    constexpr int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    auto opened = files.open(photo, flags, 0);
    if (!opened && opened.error() == ELOOP) opened = files.open(resolved, flags, 0);
    if (!opened) return {};
    const Descriptor fd(files, *opened);
    // The check applies to the file actually opened, whatever was swapped along its path.
    const auto actual = files.openedPath(fd.get());
    if (!actual) return {};
    if (!liesBelow(folderParts, pathComponents(*actual))) return {true, std::nullopt};
    auto bytes = readAll(files, fd.get());
    if (!bytes) return {};
    return {false, std::move(*bytes)};
}

std::expected<Attempt, std::string> attempt(std::optional<PixelBytes> bytes,
                                            const std::filesystem::path& target, const std::filesystem::path& subfolder,
                                            const PhotoRun& run, const PhotoPipeline& pipeline) {
    if (!bytes) return std::unexpected(std::string(failure_text::unreadableImage));
    auto decoded = decodeBytes(*bytes);
    bytes.reset();
    if (!decoded) return std::unexpected(decoded.error().description);
    PassFacts facts;
    facts.sourceWidth = decoded->raster.w;
    facts.sourceHeight = decoded->raster.h;
    facts.orientation = decoded->orientation;
    // The source raster is not needed once oriented; moving it in lets its buffer be reused.
    const Raster upright = oriented(std::move(decoded->raster), decoded->orientation);
    facts.outputWidth = upright.w;
    facts.outputHeight = upright.h;

    // The watermarked photo is the upright photo with the patch laid over it: no second copy.
    auto marked = pipeline.composite(upright, run.logo, run.settings);
    if (!marked) return std::unexpected(marked.error().description);
    const auto& [composited, placement] = *marked;
    facts.placement = placement;

    const auto& files = *run.files;
    // Only the mirror below "Photos" is created: a vanished output folder is not made again.
    if (auto made = createFoldersBelow(run.output / "Photos", subfolder, files); !made) {
        return std::unexpected(made.error().description);
    }
    TemporaryFile temporary(files);
    std::string hiddenName(1, '.');
    hiddenName += randomUuidText();
    hiddenName += ".png";
    const auto& aside = temporary.record(target.parent_path() / hiddenName);
    if (auto saved = pipeline.save(upright, composited, aside); !saved) {
        return std::unexpected(saved.error().description);
    }
    auto verified = verifySavedFile(aside, upright, composited, placement, pipeline.reopen);
    if (!verified) return std::unexpected(verified.error().description);
    if (auto moved = moveWithoutReplacing(aside, target, files); !moved) return std::unexpected(moved.error().description);
    temporary.release();
    // The new name is only durable once the folder is flushed; a PASS row must not outlive a
    // crash that loses the file, so a failure here fails the photo and takes the file away.
    if (auto synced = syncFolder(target.parent_path(), files); !synced) {
        removeQuietly(target, files);
        return std::unexpected(synced.error().description);
    }
    return Attempt{facts, std::move(*verified)};
}

std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Writes to a new file through the run's file operations. Every few megabytes the system is asked
// to start writing what has arrived, so that the flush at the end waits for little more than the
// tail.
class FileWriter {
public:
    FileWriter(const FileOperations& files, int fd) : files_(files), fd_(fd) {}
    bool write(std::span<const std::uint8_t> bytes) {
        if (!writeAll(files_, fd_, asText(bytes))) return false;
        total_ += bytes.size();
        if (total_ - startedUpTo_ >= writebackStep) {
            files_.startWriteback(fd_, startedUpTo_, total_ - startedUpTo_);
            startedUpTo_ = total_;
        }
        return true;
    }
    bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) const {
        return writeAllAt(files_, fd_, offset, asText(bytes)).has_value();
    }

private:
    static constexpr std::uint64_t writebackStep = std::uint64_t{4} << 20;
    const FileOperations& files_;
    int fd_;
    std::uint64_t total_ = 0;
    std::uint64_t startedUpTo_ = 0;
};


}  // namespace

PhotoPipeline PhotoPipeline::standard(const FileOperations& files) {
    return PhotoPipeline{
        [](const Raster& photo, const Raster& logo, const WatermarkSettings& settings) {
            return quorlin::watermarkPatch(photo, logo, settings);
        },
        [&files](const Raster& photo, const PixelPatch& patch,
                 const std::filesystem::path& file) -> std::expected<void, Failure> {
            const auto view = image(photo);
            if (!view) return std::unexpected(view.error());
            const auto opened = files.open(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (!opened) return std::unexpected(Failure(failure_text::cannotCreatePng));
            Descriptor fd(files, *opened);
            // The bands go to the file as they are compressed, so writing overlaps encoding and no
            // copy of the whole PNG is held. Flushed before the caller verifies and renames it, so
            // that the final name never points at data still only in the page cache.
            bool written = false;
            try {
                FileWriter writer(files, fd.get());
                BufferedFileSink sink([&](std::span<const std::uint8_t> bytes) { return writer.write(bytes); },
                                      [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
                                          return writer.writeAt(offset, bytes);
                                      });
                written = writePng(*view, &patch, PngEncoding{}, sink) && sink.flush() && files.sync(fd.get());
            } catch (...) {
                written = false;  // Out of memory.
            }
            if (auto closed = fd.close(); !closed) written = false;
            if (!written) {
                removeQuietly(file, files);
                return std::unexpected(Failure(failure_text::pngWriteFailed));
            }
            return {};
        },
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
    auto sheet = renderPreviewSheet(run.pending);
    if (!sheet) return std::unexpected(BatchError{sheet.error()});
    const auto encoded = encodePng(*sheet);
    if (!encoded) return std::unexpected(BatchError{Failure(failure_text::previewWriteFailed)});
    // A new file (never replacing one), removed again when it cannot be written whole.
    if (auto written = writeNewFile(sheetLocation(run.output, run.sheetNumber), asText(*encoded), *run.files);
        !written) {
        return std::unexpected(BatchError{Failure(failure_text::previewWriteFailed)});
    }
    run.pending.clear();
    return {};
}

std::expected<void, BatchError> processPhoto(const std::filesystem::path& photo, PhotoRun& run,
                                             const PhotoPipeline& pipeline) {
    const auto folderParts = pathComponents(run.folder);
    const auto resolved = resolvedPath(photo);
    const auto photoParts = pathComponents(resolved);
    if (!liesBelow(folderParts, photoParts)) return std::unexpected(BatchError{Failure(batch_text::photoOutsideFolder)});

    std::string relative;
    std::filesystem::path subfolder;
    for (auto part = photoParts.begin() + static_cast<std::ptrdiff_t>(folderParts.size()); part != photoParts.end();
         ++part) {
        if (!relative.empty()) relative += '/';
        relative += *part;
        if (part + 1 != photoParts.end()) subfolder /= *part;
    }
    const std::string outputText = "Photos/" + relative + ".png";
    ReportRow row{relative, outputText, std::nullopt, {}};

    std::optional<PreviewItem> preview;
    {
        auto opened = openPhoto(photo, resolved, folderParts, *run.files);
        if (opened.outside) return std::unexpected(BatchError{Failure(batch_text::photoOutsideFolder)});
        auto done = attempt(std::move(opened.bytes), run.output / outputText, subfolder, run, pipeline);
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
