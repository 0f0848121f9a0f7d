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

#include "image/png/png_file_sink.hpp"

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

FileStatus statusOf(const struct stat& properties) {
    FileStatus status;
    if (S_ISREG(properties.st_mode)) {
        status.kind = FileKind::regular;
    } else if (S_ISDIR(properties.st_mode)) {
        status.kind = FileKind::folder;
    } else if (S_ISLNK(properties.st_mode)) {
        status.kind = FileKind::symbolicLink;
    }
    status.size = static_cast<std::uint64_t>(std::max<off_t>(properties.st_size, 0));
    status.links = static_cast<std::uint64_t>(properties.st_nlink);
    return status;
}

bool isFolder(const FileOperations& files, const std::filesystem::path& path, LastLink last) {
    const auto status = files.pathStatus(path, last);
    return status && status->kind == FileKind::folder;
}

std::string_view asText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Writes a new file from its start through the file operations. Every few megabytes the system is
// asked to start writing what has arrived, so that the flush at the end waits for little more
// than the tail.
class StreamingWriter {
public:
    StreamingWriter(const FileOperations& files, int fd) : files_(files), fd_(fd) {}
    bool write(std::span<const std::uint8_t> bytes) {
        if (!writeAllBytes(files_, fd_, asText(bytes))) return false;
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

bool isWithin(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto folderParts = pathComponents(folder);
    const auto parts = pathComponents(path);
    return parts.size() >= folderParts.size() && std::equal(folderParts.begin(), folderParts.end(), parts.begin());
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
            const auto read = files.read(urandom.get(), std::span<char>(reinterpret_cast<char*>(bytes.data()) + filled,
                                                                        bytes.size() - filled));
            if (!read || *read == 0) break;
            filled += *read;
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
    const auto status = files.status(fd);
    if (!status) return std::unexpected(status.error());
    if (status->kind == FileKind::folder) return std::unexpected(EISDIR);
    if (status->kind != FileKind::regular) return std::unexpected(EINVAL);
    // Sized as the file says, so that the decoder gets an exact-size buffer; a file that grew
    // meanwhile is read on to its new end. Not zero-filled first: read() overwrites it.
    PixelBytes bytes(static_cast<std::size_t>(status->size));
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

std::expected<FileStatus, int> FileOperations::status(int fd) const {
    struct stat properties {};
    if (::fstat(fd, &properties) != 0) return std::unexpected(errno);
    return statusOf(properties);
}

std::expected<FileStatus, int> FileOperations::pathStatus(const std::filesystem::path& path, LastLink last) const {
    struct stat properties {};
    const int done = last == LastLink::follow ? ::stat(path.c_str(), &properties) : ::lstat(path.c_str(), &properties);
    if (done != 0) return std::unexpected(errno);
    return statusOf(properties);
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
    auto current = folder.lexically_normal();
    if (!current.has_filename()) current = current.parent_path();
    while (!current.empty()) {
        const auto status = files.pathStatus(current, LastLink::follow);
        if (status && status->kind == FileKind::folder) break;
        if (status) return std::unexpected(fileSystemError(ENOTDIR, current));
        missing.push_back(current);
        if (current == current.parent_path()) break;
        current = current.parent_path();
    }
    for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
        if (auto done = files.makeFolder(*made); !done && done.error() != EEXIST) {
            return std::unexpected(fileSystemError(done.error(), *made));
        }
    }
    if (!isFolder(files, folder, LastLink::follow)) return std::unexpected(fileSystemError(ENOTDIR, folder));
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
            if (made.error() == EEXIST && isFolder(files, current, LastLink::noFollow)) continue;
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

std::expected<void, PngWriteFailure> writePngDurably(const std::filesystem::path& file, const PngContent& content,
                                                     const WrittenFileCheck& check, const FileOperations& files) {
    using Step = PngWriteFailure::Step;
    std::string hiddenName(1, '.');
    hiddenName += randomUuidText();
    hiddenName += ".png";
    const auto aside = file.parent_path() / hiddenName;
    const auto opened = files.open(aside, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (!opened) return std::unexpected(PngWriteFailure{Step::create, fileSystemError(opened.error(), file).description});
    const auto failed = [&](Step step, std::string description) {
        removeQuietly(aside, files);
        return std::unexpected(PngWriteFailure{step, std::move(description)});
    };
    {
        Descriptor fd(files, *opened);
        // The bytes go to the file as they are produced, so that writing overlaps encoding and no
        // copy of the whole file is held. Flushed before it is checked and named, so that the name
        // never points at data still only in the page cache.
        bool written = false;
        try {
            StreamingWriter writer(files, fd.get());
            BufferedFileSink sink([&](std::span<const std::uint8_t> bytes) { return writer.write(bytes); },
                                  [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
                                      return writer.writeAt(offset, bytes);
                                  });
            written = content(sink) && sink.flush() && files.sync(fd.get());
        } catch (...) {
            written = false;  // Out of memory.
        }
        if (auto closed = fd.close(); !closed) written = false;
        if (!written) return failed(Step::write, {});
    }
    if (check) {
        if (auto checked = check(aside); !checked) return failed(Step::check, std::move(checked.error()));
    }
    if (auto moved = files.moveWithoutReplacing(aside, file); !moved) {
        return failed(Step::place, fileSystemError(moved.error(), file).description);
    }
    // The new name is only durable once the folder is flushed; without that a crash could lose a
    // file that its caller already counts as written, so the file goes again.
    if (auto synced = syncFolder(file.parent_path(), files); !synced) {
        removeQuietly(file, files);
        return std::unexpected(PngWriteFailure{Step::place, std::move(synced.error().description)});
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
    if (const auto status = fd_.files().status(fd_.get()); status && status->links == 0) {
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
