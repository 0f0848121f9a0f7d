#include "batch/file_system.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <system_error>

namespace quorlin {

namespace {

std::string withoutTrailingSeparators(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::expected<void, int> writeAllBytes(const FileOperations& files, int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = files.write(fd, std::span<const char>(bytes.data(), bytes.size()));
        if (!written) {
            if (written.error() == EINTR) continue;
            return std::unexpected(written.error());
        }
        // A write that takes nothing without an error would repeat forever; a full volume is its
        // only plausible cause.
        if (*written == 0) return std::unexpected(ENOSPC);
        bytes.remove_prefix(*written);
    }
    return {};
}

// Creates `file` exclusively with `bytes`, flushed to stable storage before it is closed; removes
// it again on any failure.
std::expected<void, int> writeNewDurably(const FileOperations& files, const std::filesystem::path& file,
                                         std::string_view bytes) {
    const auto opened = files.open(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (!opened) return std::unexpected(opened.error());
    Descriptor fd(files, *opened);
    auto done = writeAllBytes(files, fd.get(), bytes);
    if (done) done = files.sync(fd.get());
    auto closed = fd.close();
    if (done && !closed) done = std::unexpected(closed.error());
    if (!done) (void)files.remove(file);
    return done;
}

}  // namespace

FileSystemError fileSystemError(int errorNumber, const std::filesystem::path& path) {
    return FileSystemError{std::generic_category().message(errorNumber) + ": " + path.string()};
}

std::filesystem::path resolvedPath(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (error) absolute = path;
    auto resolved = std::filesystem::weakly_canonical(absolute, error);
    if (error) resolved = absolute.lexically_normal();
    return withoutTrailingSeparators(resolved.string());
}

std::vector<std::string> pathComponents(const std::filesystem::path& path) {
    std::vector<std::string> components;
    for (const auto& part : path) {
        if (!part.empty()) components.push_back(part.string());
    }
    return components;
}

std::string randomUuidText() {
    std::array<unsigned char, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // getrandom only fails before the kernel's pool is ready or on a kernel without it;
            // /dev/urandom is the same source.
            const auto& files = systemFileOperations();
            const auto opened = files.open("/dev/urandom", O_RDONLY | O_CLOEXEC, 0);
            if (!opened) break;
            const Descriptor urandom(files, *opened);
            const auto read = ::read(urandom.get(), bytes.data() + filled, bytes.size() - filled);
            if (read <= 0) break;
            filled += static_cast<std::size_t>(read);
            continue;
        }
        filled += static_cast<std::size_t>(got);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

std::string fileNameTimeStamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    std::array<char, 32> text{};
    const auto length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H-%M-%SZ", &utc);
    return std::string(text.data(), length);
}

std::expected<void, int> writeAll(const FileOperations& files, int fd, std::string_view bytes) {
    return writeAllBytes(files, fd, bytes);
}

std::expected<void, int> writeAllAt(const FileOperations& files, int fd, std::uint64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = files.writeAt(fd, offset, std::span<const char>(bytes.data(), bytes.size()));
        if (!written) {
            if (written.error() == EINTR) continue;
            return std::unexpected(written.error());
        }
        if (*written == 0) return std::unexpected(ENOSPC);
        bytes.remove_prefix(*written);
        offset += *written;
    }
    return {};
}

std::expected<PixelBytes, int> readAll(const FileOperations& files, int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::unexpected(errno);
    if (S_ISDIR(status.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(status.st_mode)) return std::unexpected(EINVAL);
    // Sized as the file says, so that the decoder gets an exact-size buffer; a file that grew
    // meanwhile is read on to its new end. Not zero-filled first: read() overwrites it.
    PixelBytes bytes(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)));
    std::size_t filled = 0;
    std::array<char, 4096> probe{};
    while (true) {
        const bool full = filled == bytes.size();
        const std::span<char> into = full ? std::span<char>(probe)
                                          : std::span<char>(reinterpret_cast<char*>(bytes.data()) + filled,
                                                            bytes.size() - filled);
        const auto got = files.read(fd, into);
        if (!got) {
            if (got.error() == EINTR) continue;
            return std::unexpected(got.error());
        }
        if (*got == 0) break;
        if (full) bytes.insert(bytes.end(), probe.begin(), probe.begin() + static_cast<std::ptrdiff_t>(*got));
        filled += *got;
    }
    bytes.resize(filled);
    return bytes;
}

std::expected<std::size_t, int> FileOperations::read(int fd, std::span<char> buffer) const {
    const auto got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(got);
}

std::expected<int, int> FileOperations::open(const std::filesystem::path& file, int flags, unsigned mode) const {
    const int fd = ::open(file.c_str(), flags, static_cast<mode_t>(mode));
    if (fd < 0) return std::unexpected(errno);
    return fd;
}

std::expected<std::size_t, int> FileOperations::write(int fd, std::span<const char> bytes) const {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(written);
}

std::expected<std::size_t, int> FileOperations::writeAt(int fd, std::uint64_t offset,
                                                        std::span<const char> bytes) const {
    const auto written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(written);
}

std::expected<void, int> FileOperations::sync(int fd) const {
    if (::fsync(fd) != 0) return std::unexpected(errno);
    return {};
}

void FileOperations::startWriteback(int fd, std::uint64_t offset, std::uint64_t length) const {
    // A hint only: whatever goes wrong here shows up again, and is reported, at sync.
    ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

std::expected<void, int> FileOperations::close(int fd) const {
    if (::close(fd) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> FileOperations::makeFolder(const std::filesystem::path& folder) const {
    if (::mkdir(folder.c_str(), 0777) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> FileOperations::moveWithoutReplacing(const std::filesystem::path& from,
                                                              const std::filesystem::path& to) const {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(errno);
    // Without an exclusive rename, a hard link is created only when nothing exists at `to`.
    if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
    ::unlink(from.c_str());
    return {};
}

std::expected<void, int> FileOperations::remove(const std::filesystem::path& file) const {
    if (::unlink(file.c_str()) != 0) return std::unexpected(errno);
    return {};
}

std::expected<std::filesystem::path, int> FileOperations::openedPath(int fd) const {
    // realpath of the descriptor's link in /proc names the file actually opened, whatever was
    // renamed or swapped along its path since; a deleted file's link names no existing path.
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(link.c_str(), nullptr), &std::free);
    if (resolved == nullptr) return std::unexpected(errno);
    return std::filesystem::path(resolved.get());
}

const FileOperations& systemFileOperations() {
    static const FileOperations files;
    return files;
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) (void)files_->close(fd_);
        files_ = other.files_;
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (fd_ >= 0) (void)files_->close(fd_);
}

std::expected<void, int> Descriptor::close() {
    const int fd = fd_;
    fd_ = -1;
    return files_->close(fd);
}

std::expected<void, FileSystemError> createFolders(const std::filesystem::path& folder, const FileOperations& files) {
    // Made one level at a time from the first missing ancestor, so that every mkdir goes through
    // `files`.
    std::vector<std::filesystem::path> missing;
    std::error_code error;
    auto current = folder.lexically_normal();
    if (!current.has_filename()) current = current.parent_path();
    while (!current.empty()) {
        const auto status = std::filesystem::status(current, error);
        if (std::filesystem::is_directory(status)) break;
        if (std::filesystem::exists(status)) return std::unexpected(fileSystemError(ENOTDIR, current));
        missing.push_back(current);
        if (current == current.parent_path()) break;
        current = current.parent_path();
    }
    for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
        if (auto done = files.makeFolder(*made); !done && done.error() != EEXIST) {
            return std::unexpected(fileSystemError(done.error(), *made));
        }
    }
    if (!std::filesystem::is_directory(folder, error)) return std::unexpected(fileSystemError(ENOTDIR, folder));
    return {};
}

std::expected<void, FileSystemError> createFoldersBelow(const std::filesystem::path& base,
                                                        const std::filesystem::path& relative,
                                                        const FileOperations& files) {
    auto current = base;
    for (const auto& part : relative) {
        if (part.empty() || part == ".") continue;
        current /= part;
        if (auto made = files.makeFolder(current); !made) {
            std::error_code error;
            if (made.error() == EEXIST && std::filesystem::is_directory(std::filesystem::symlink_status(current, error))) {
                continue;
            }
            return std::unexpected(fileSystemError(made.error() == EEXIST ? ENOTDIR : made.error(), current));
        }
    }
    return {};
}

std::expected<void, FileSystemError> createFolderExclusively(const std::filesystem::path& folder,
                                                             const FileOperations& files) {
    if (auto made = files.makeFolder(folder); !made) return std::unexpected(fileSystemError(made.error(), folder));
    return {};
}

std::expected<void, FileSystemError> writeWholeFile(const std::filesystem::path& file, std::string_view bytes,
                                                    const FileOperations& files) {
    const auto opened = files.open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (!opened) return std::unexpected(fileSystemError(opened.error(), file));
    Descriptor fd(files, *opened);
    if (auto written = writeAllBytes(files, fd.get(), bytes); !written) {
        return std::unexpected(fileSystemError(written.error(), file));
    }
    if (auto closed = fd.close(); !closed) return std::unexpected(fileSystemError(closed.error(), file));
    return {};
}

std::expected<void, FileSystemError> writeNewFile(const std::filesystem::path& file, std::string_view bytes,
                                                  const FileOperations& files) {
    if (auto written = writeNewDurably(files, file, bytes); !written) {
        return std::unexpected(fileSystemError(written.error(), file));
    }
    return {};
}

std::expected<void, FileSystemError> syncFolder(const std::filesystem::path& folder, const FileOperations& files) {
    const auto opened = files.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (!opened) return std::unexpected(fileSystemError(opened.error(), folder));
    Descriptor fd(files, *opened);
    if (auto synced = files.sync(fd.get()); !synced) return std::unexpected(fileSystemError(synced.error(), folder));
    return {};
}

std::expected<void, FileSystemError> writeAtomically(const std::filesystem::path& file, std::string_view bytes,
                                                     const FileOperations& files) {
    const auto aside = file.parent_path() / ("." + file.filename().string() + "." + randomUuidText() + ".tmp");
    // Errors name the file the caller asked for, not the hidden one.
    if (auto written = writeNewDurably(files, aside, bytes); !written) {
        return std::unexpected(fileSystemError(written.error(), file));
    }
    if (auto moved = files.moveWithoutReplacing(aside, file); !moved) {
        removeQuietly(aside, files);
        return std::unexpected(fileSystemError(moved.error(), file));
    }
    return syncFolder(file.parent_path(), files);
}

std::expected<void, FileSystemError> moveWithoutReplacing(const std::filesystem::path& from,
                                                          const std::filesystem::path& to,
                                                          const FileOperations& files) {
    if (auto moved = files.moveWithoutReplacing(from, to); !moved) {
        return std::unexpected(fileSystemError(moved.error(), to));
    }
    return {};
}

void removeQuietly(const std::filesystem::path& file, const FileOperations& files) noexcept {
    (void)files.remove(file);
}

std::expected<AppendFile, FileSystemError> AppendFile::open(const std::filesystem::path& file,
                                                            const FileOperations& files) {
    const auto opened = files.open(file, O_WRONLY | O_APPEND | O_CLOEXEC, 0);
    if (!opened) return std::unexpected(fileSystemError(opened.error(), file));
    return AppendFile(Descriptor(files, *opened), file);
}

std::expected<void, FileSystemError> AppendFile::append(std::string_view bytes) {
    // A report deleted meanwhile (its folder removed, a drive pulled) would take rows without
    // complaint and keep none of them.
    struct stat status {};
    if (::fstat(fd_.get(), &status) == 0 && status.st_nlink == 0) {
        return std::unexpected(fileSystemError(ENOENT, file_));
    }
    if (auto written = writeAllBytes(fd_.files(), fd_.get(), bytes); !written) {
        return std::unexpected(fileSystemError(written.error(), file_));
    }
    return {};
}

std::expected<void, FileSystemError> AppendFile::sync() {
    if (auto synced = fd_.files().sync(fd_.get()); !synced) return std::unexpected(fileSystemError(synced.error(), file_));
    return {};
}

}  // namespace quorlin
