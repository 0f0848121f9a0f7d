#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch.hpp"

namespace quorlin {

// The file services of a batch run. Every operation reports a failure as a FileSystemError whose
// description is the system's text followed by ": " and the path concerned; nothing throws.

// The FileSystemError for the system error `errorNumber` on `path`.
FileSystemError fileSystemError(int errorNumber, const std::filesystem::path& path);

// `path` made absolute with every symbolic link replaced by its target and "." and ".." removed.
// The part of the path that does not exist is normalised as text; never fails.
std::filesystem::path resolvedPath(const std::filesystem::path& path);

// The path's components, the root "/" counting as the first; a trailing separator adds nothing.
std::vector<std::string> pathComponents(const std::filesystem::path& path);

// The standard text form of a fresh random (version 4) UUID: 36 characters, upper-case
// hexadecimal digits in groups of 8-4-4-4-12 joined by hyphens, from the system's secure source.
std::string randomUuidText();

// The current moment in UTC to the whole second, as "YYYY-MM-DDTHH-MM-SSZ" (the ISO 8601 form with
// every ":" replaced by "-").
std::string fileNameTimeStamp();

// Creates `folder` and any missing parents; an existing folder is accepted.
std::expected<void, FileSystemError> createFolders(const std::filesystem::path& folder);

// Creates `folder` itself, failing (EEXIST among others) when anything already exists there.
std::expected<void, FileSystemError> createFolderExclusively(const std::filesystem::path& folder);

// Writes `bytes` as the whole content of `file`, creating it or truncating an existing one.
std::expected<void, FileSystemError> writeWholeFile(const std::filesystem::path& file, std::string_view bytes);

// Replaces `file` atomically with `bytes`: written to a hidden file beside it, then renamed over
// it. Either the whole new content is in place or nothing new is left.
std::expected<void, FileSystemError> writeAtomically(const std::filesystem::path& file, std::string_view bytes);

// Moves `from` to `to` on the same volume without ever replacing an existing `to`; fails with
// the system's "File exists" error when something is already there.
std::expected<void, FileSystemError> moveWithoutReplacing(const std::filesystem::path& from,
                                                          const std::filesystem::path& to);

// Removes a file, ignoring every error.
void removeQuietly(const std::filesystem::path& file) noexcept;

// A file opened once for appending; each append reaches the file in one write() (repeated only
// after a short write) and is not buffered. Closed when the object goes; close errors are ignored.
class AppendFile {
public:
    static std::expected<AppendFile, FileSystemError> open(const std::filesystem::path& file);

    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();

    std::expected<void, FileSystemError> append(std::string_view bytes);

private:
    AppendFile(int fd, std::filesystem::path file) : fd_(fd), file_(std::move(file)) {}
    int fd_ = -1;
    std::filesystem::path file_;
};

}  // namespace quorlin
