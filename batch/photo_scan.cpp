#include "batch/photo_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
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

char lowered(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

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

bool hasSupportedExtension(std::string_view fileName) {
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string extension(fileName.substr(dot + 1));
    std::ranges::transform(extension, extension.begin(), lowered);
    return std::ranges::find(extensions, extension) != extensions.end();
}

std::expected<std::vector<std::filesystem::path>, BatchError> scanPhotos(const std::filesystem::path& folder,
                                                                        const std::filesystem::path& resolvedLogo,
                                                                        const FileOperations& files) {
    std::vector<std::filesystem::path> photos;
    std::vector<std::filesystem::path> pending{folder};
    bool first = true;
    while (!pending.empty()) {
        const auto current = std::move(pending.back());
        pending.pop_back();
        const DirHandle dir = openFolder(files, current);
        if (dir == nullptr) {
            if (first) return std::unexpected(BatchError{Failure(batch_text::cannotReadFolder)});
            continue;
        }
        first = false;
        while (true) {
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (entry == nullptr) break;  // the end, or a folder that fails midway: keep what was found
            const std::string_view name = entry->d_name;
            if (name.starts_with('.')) continue;
            const auto path = current / std::string(name);
            struct stat properties {};
            if (::lstat(path.c_str(), &properties) != 0) {
                return std::unexpected(BatchError{fileSystemError(errno, path)});
            }
            if (S_ISDIR(properties.st_mode)) {
                pending.push_back(path);
                continue;
            }
            if (!hasSupportedExtension(name) || !S_ISREG(properties.st_mode)) continue;
            if (resolvedPath(path) == resolvedLogo) continue;
            photos.push_back(path);
        }
    }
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
