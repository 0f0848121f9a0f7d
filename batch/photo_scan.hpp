// Finding the photos: the folder walk, the scan of supported photos and their sort order.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "batch/batch.hpp"
#include "batch/file_system.hpp"

namespace quorlin {

// One entry that walkPhotos hands on.
struct PhotoEntry {
    std::filesystem::path path;              // the walked folder's path joined with the names below it
    std::expected<FileStatus, int> status;   // its own status (a symbolic link is not followed)
};

// Walks the tree under `folder` depth first, each folder's entries in the order the system lists
// them, entering a subfolder where it is met. Names beginning with "." are skipped and such
// folders are not entered; symbolic links are never followed (each folder is opened through
// `files`). Hands `visit` every entry whose status cannot be read, every subfolder that cannot be
// opened or listed (with the error as its status), and every other entry that is not a folder and
// has a supported extension; stops as soon as `visit` returns false. False when `folder` itself
// cannot be opened.
bool walkPhotos(const std::filesystem::path& folder, const std::function<bool(const PhotoEntry&)>& visit,
                const FileOperations& files = systemFileOperations());

// Every supported photo under `folder` (already resolved), at every depth, as found (not
// resolved), in no particular order: what walkPhotos finds that is a regular file, except the file
// whose resolved path is `resolvedLogo`. Fails with "Cannot read photos folder" when `folder`
// itself cannot be read, and with the system's error when an entry's properties cannot be read or
// a subfolder cannot be listed.
std::expected<std::vector<std::filesystem::path>, BatchError> scanPhotos(const std::filesystem::path& folder,
                                                                        const std::filesystem::path& resolvedLogo,
                                                                        const FileOperations& files = systemFileOperations());

// Sorts paths by their full text after Unicode canonical composition, compared by code point; a
// path that is not valid UTF-8 takes part by its raw bytes. Stable.
void sortByPath(std::vector<std::filesystem::path>& paths);

}  // namespace quorlin
