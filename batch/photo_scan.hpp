#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "batch/batch.hpp"
#include "batch/file_system.hpp"

namespace quorlin {

// True when the text after the last "." of `fileName`, lower-cased, is one of `extensions`.
bool hasSupportedExtension(std::string_view fileName);

// Every supported photo under `folder` (already resolved), at every depth, as found (not
// resolved), in no particular order. Names beginning with "." are skipped and such folders are
// not entered; symbolic links are neither followed nor kept; only regular files count; the file
// whose resolved path is `resolvedLogo` is skipped. A subfolder that cannot be read is passed
// over (each folder is opened through `files`). Fails with "Cannot read photos folder" when `folder` itself cannot be read, and with the
// system's error when an entry's properties cannot be read.
std::expected<std::vector<std::filesystem::path>, BatchError> scanPhotos(const std::filesystem::path& folder,
                                                                        const std::filesystem::path& resolvedLogo,
                                                                        const FileOperations& files = systemFileOperations());

// Sorts paths by their full text after Unicode canonical composition, compared by code point; a
// path that is not valid UTF-8 takes part by its raw bytes. Stable.
void sortByPath(std::vector<std::filesystem::path>& paths);

}  // namespace quorlin
