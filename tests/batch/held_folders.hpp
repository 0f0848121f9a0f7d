// Path-based forms of the file layer's folder-relative writes, for tests that name files by path.
#pragma once

#include <fcntl.h>

#include <expected>
#include <filesystem>
#include <string_view>

#include "batch/file_system.hpp"

namespace quorlin::test_support {

// The folder `file` lies in, held (followed like any path a test gives); the system's error number
// when it cannot be opened.
inline std::expected<HeldFolder, int> heldParent(const std::filesystem::path& file,
                                                 const FileOperations& files = systemFileOperations()) {
    const auto parent = file.parent_path();
    const auto fd = files.open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (!fd) return std::unexpected(fd.error());
    return HeldFolder{Descriptor(files, *fd), parent};
}

// The folder at `folder` itself, held.
inline HeldFolder held(const std::filesystem::path& folder, const FileOperations& files = systemFileOperations()) {
    return std::move(*heldParent(folder / "x", files));
}

inline std::expected<void, PngWriteFailure> writePngDurablyAt(const std::filesystem::path& file,
                                                              const PngContent& content,
                                                              const WrittenFileCheck& check,
                                                              const FileOperations& files = systemFileOperations()) {
    auto folder = heldParent(file, files);
    if (!folder) {
        return std::unexpected(PngWriteFailure{PngWriteFailure::Step::create,
                                               fileSystemError(folder.error(), file).description});
    }
    return writePngDurably(*folder, file.filename(), content, check, files);
}

inline std::expected<void, FileSystemError> writeAtomicallyAt(const std::filesystem::path& file,
                                                              std::string_view bytes,
                                                              const FileOperations& files = systemFileOperations()) {
    auto folder = heldParent(file, files);
    if (!folder) return std::unexpected(fileSystemError(folder.error(), file));
    return writeAtomically(*folder, file.filename(), bytes, files);
}

}  // namespace quorlin::test_support
