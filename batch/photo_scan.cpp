#include "batch/photo_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "batch/file_system.hpp"

namespace quorlin {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct GFreer {
    void operator()(gchar* text) const noexcept { g_free(text); }
};

// The folder opened through `files` for reading its entries; null when it cannot be.
DirHandle openFolder(const FileOperations& files, const std::filesystem::path& folder) {
    const auto fd = files.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (!fd) return nullptr;
    DirHandle dir(::fdopendir(*fd));
    // On success the stream owns the descriptor and closedir closes it.
    if (dir == nullptr) (void)files.close(*fd);
    return dir;
}

// The bytes a path sorts by: its NFC form when it is valid UTF-8 (whose byte order is code point
// order), its raw bytes otherwise.
std::string sortKey(const std::string& text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    const std::unique_ptr<gchar, GFreer> composed(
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
    const auto listed = [&files](const std::filesystem::path& path) -> std::optional<Level> {
        const DirHandle dir = openFolder(files, path);
        if (dir == nullptr) return std::nullopt;
        Level level{path, {}, 0};
        // The end, or a folder that fails midway: keep what was listed.
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            if (!name.starts_with('.')) level.names.emplace_back(name);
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
            if (auto below = listed(entry.path)) levels.push_back(std::move(*below));
            continue;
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
