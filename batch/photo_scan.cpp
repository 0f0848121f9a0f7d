#include "batch/photo_scan.hpp"

#include <fcntl.h>
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "batch/file_system.hpp"
#include "image/handle.hpp"

namespace quorlin {

namespace {

// The names in `folder`, listed through `files`; the system's error number when it cannot be
// opened or listed. A link put in the folder's place is not followed.
std::expected<std::vector<std::string>, int> folderNames(const FileOperations& files,
                                                         const std::filesystem::path& folder) {
    const auto opened = files.open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (!opened) return std::unexpected(opened.error());
    const Descriptor fd(files, *opened);
    return files.listFolder(fd.get());
}

// The bytes a path sorts by: its NFC form when it is valid UTF-8 (whose byte order is code point
// order), its raw bytes otherwise.
std::string sortKey(const std::string& text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    const std::unique_ptr<gchar, Deleter<g_free>> composed(
        g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFC));
    if (composed == nullptr) return text;
    return std::string(composed.get());
}

}  // namespace

bool walkPhotos(const std::filesystem::path& folder, const std::function<bool(const PhotoEntry&)>& visit,
                const FileOperations& files) {
    // A folder's names are read whole and its descriptor closed before anything below it is
    // opened, so that a deep tree holds one open folder at a time.
    struct Level {
        std::filesystem::path folder;
        std::vector<std::string> names;
        std::size_t next = 0;
    };
    const auto listed = [&files](const std::filesystem::path& path) -> std::expected<Level, int> {
        auto names = folderNames(files, path);
        if (!names) return std::unexpected(names.error());
        Level level{path, {}, 0};
        for (auto& name : *names) {
            if (!name.starts_with('.')) level.names.push_back(std::move(name));
        }
        return level;
    };
    auto top = listed(folder);
    if (!top) return false;
    std::vector<Level> levels;
    levels.push_back(std::move(*top));
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.names.size()) {
            levels.pop_back();
            continue;
        }
        const std::string& name = level.names[level.next++];
        PhotoEntry entry{level.folder / name, files.pathStatus(level.folder / name, LastLink::noFollow)};
        if (entry.status && entry.status->kind == FileKind::folder) {
            auto below = listed(entry.path);
            if (below) {
                levels.push_back(std::move(*below));
                continue;
            }
            // A folder whose photos cannot be listed is handed on like an entry whose status
            // cannot be read: passing over it would skip its photos without a word.
            entry.status = std::unexpected(below.error());
        }
        if (entry.status && !hasSupportedExtension(name)) continue;
        if (!visit(entry)) break;
    }
    return true;
}

std::expected<std::vector<std::filesystem::path>, BatchError> scanPhotos(const std::filesystem::path& folder,
                                                                        const std::filesystem::path& resolvedLogo,
                                                                        const FileOperations& files) {
    std::vector<std::filesystem::path> photos;
    std::optional<BatchError> failure;
    const bool opened = walkPhotos(
        folder,
        [&](const PhotoEntry& entry) {
            if (!entry.status) {
                failure = BatchError{fileSystemError(entry.status.error(), entry.path)};
                return false;
            }
            if (entry.status->kind == FileKind::regular && resolvedPath(entry.path) != resolvedLogo) {
                photos.push_back(entry.path);
            }
            return true;
        },
        files);
    if (!opened) return std::unexpected(BatchError{Failure(batch_text::cannotReadFolder)});
    if (failure) return std::unexpected(std::move(*failure));
    return photos;
}

void sortByPath(std::vector<std::filesystem::path>& paths) {
    std::vector<std::pair<std::string, std::filesystem::path>> keyed;
    keyed.reserve(paths.size());
    for (auto& path : paths) keyed.emplace_back(sortKey(path.string()), std::move(path));
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, std::filesystem::path>::first);
    for (std::size_t i = 0; i < keyed.size(); ++i) paths[i] = std::move(keyed[i].second);
}

}  // namespace quorlin
