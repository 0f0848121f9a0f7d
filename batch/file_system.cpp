#include "batch/file_system.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "image/failure.hpp"
#include "image/png/png_file_sink.hpp"
#include "image/two_halves.hpp"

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
    status.device = static_cast<std::uint64_t>(properties.st_dev);
    status.inode = static_cast<std::uint64_t>(properties.st_ino);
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
        if (auto written = writeAllBytes(files_, fd_, asText(bytes)); !written) {
            error_ = written.error();
            return false;
        }
        total_ += bytes.size();
        if (total_ - startedUpTo_ >= writebackStep) {
            files_.startWriteback(fd_, startedUpTo_, total_ - startedUpTo_);
            startedUpTo_ = total_;
        }
        return true;
    }

    // Asks the system to start writing back what has arrived since the last request.
    void startWritebackOfTheRest() {
        if (total_ > startedUpTo_) files_.startWriteback(fd_, startedUpTo_, total_ - startedUpTo_);
        startedUpTo_ = total_;
    }

    // The system's error number of the write that failed, 0 while none has.
    int error() const { return error_; }

private:
    static constexpr std::uint64_t writebackStep = std::uint64_t{4} << 20;
    const FileOperations& files_;
    int fd_;
    int error_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t startedUpTo_ = 0;
};

// Whether an error opening or linking an unnamed file means that this file system (or this
// process) cannot have one, rather than that the folder cannot take a new file at all. EISDIR:
// kernels without O_TMPFILE read it as O_DIRECTORY.
bool unnamedFilesRefused(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// Whether a failed link of an unnamed file means that this process cannot link one (ENOENT: no
// CAP_DAC_READ_SEARCH and no /proc), rather than that the name cannot be made.
bool linkRefused(int error) {
    return error == ENOENT || error == EPERM || error == EOPNOTSUPP || error == EXDEV || error == EINVAL;
}

// Creates `name` in the folder open at `folderFd` exclusively with `bytes`, flushed to stable
// storage before it is closed; removes it again on any failure.
std::expected<void, int> writeNewDurably(const FileOperations& files, int folderFd, const std::filesystem::path& name,
                                         std::string_view bytes) {
    const auto opened = files.openAt(folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (!opened) return std::unexpected(opened.error());
    Descriptor fd(files, *opened);
    auto done = writeAllBytes(files, fd.get(), bytes);
    if (done) done = files.sync(fd.get());
    auto closed = fd.close();
    if (done && !closed) done = std::unexpected(closed.error());
    if (!done) (void)files.removeAt(folderFd, name);
    return done;
}

// A hidden name for a file on its way to `name`: ".<name>.<UUID>.tmp".
std::string hiddenNameFor(const std::filesystem::path& name) {
    std::string hidden(1, '.');
    hidden += name.string();
    hidden += '.';
    hidden += randomUuidText();
    hidden += ".tmp";
    return hidden;
}

}  // namespace

FileSystemError fileSystemError(int errorNumber, const std::filesystem::path& path) {
    return FileSystemError{systemErrorText(errorNumber) + ": " + path.string(), errorNumber};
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

namespace {

// Every byte of the file open at `fd`, whose status is `status`, read with `readNext` (one
// read(2) or pread(2) into the buffer given, at the given offset from where reading began).
template <typename ReadNext>
std::expected<PixelBytes, int> readRest(const std::expected<FileStatus, int>& status, std::uint64_t maximumSize,
                                        ReadNext readNext) {
    if (!status) return std::unexpected(status.error());
    if (status->kind == FileKind::folder) return std::unexpected(EISDIR);
    if (status->kind != FileKind::regular) return std::unexpected(EINVAL);
    if (status->size > maximumSize) return std::unexpected(EFBIG);
    // Sized as the file says, so that the decoder gets an exact-size buffer; a file that grew
    // meanwhile is read on to its new end. Not zero-filled first: read() overwrites it.
    PixelBytes bytes;
    try {
        bytes.resize(static_cast<std::size_t>(status->size));
    } catch (const std::bad_alloc&) {
        return std::unexpected(ENOMEM);
    }
    std::size_t filled = 0;
    std::array<char, 4096> probe{};
    while (true) {
        const bool full = filled == bytes.size();
        const std::span<char> into = full ? std::span<char>(probe)
                                          : std::span<char>(reinterpret_cast<char*>(bytes.data()) + filled,
                                                            bytes.size() - filled);
        const auto got = readNext(filled, into);
        if (!got) {
            if (got.error() == EINTR) continue;
            return std::unexpected(got.error());
        }
        if (*got == 0) break;
        if (full) {
            if (filled + *got > maximumSize) return std::unexpected(EFBIG);
            const auto* grown = reinterpret_cast<const std::uint8_t*>(probe.data());
            try {
                bytes.insert(bytes.end(), grown, grown + *got);
            } catch (const std::bad_alloc&) {
                return std::unexpected(ENOMEM);
            }
        }
        filled += *got;
    }
    bytes.resize(filled);
    return bytes;
}

// Every byte of the file open at `fd` (whose status is `status`) from its start, whatever its
// position, in one pass.
std::expected<PixelBytes, int> readFromStartInOnePass(const FileOperations& files, int fd,
                                                      const std::expected<FileStatus, int>& status) {
    return readRest(status, anySize,
                    [&](std::size_t offset, std::span<char> into) { return files.readAt(fd, offset, into); });
}

// From this size on, a file read back is read in two halves side by side: the time goes into the
// copy out of the page cache and into faulting in fresh memory, which two cores halve.
constexpr std::uint64_t readInHalvesBytes = std::uint64_t{8} << 20;

// The same. A large file is read in two halves side by side (readAt from two threads); a file
// that turns out shorter or longer than its size said is read again in one pass.
std::expected<PixelBytes, int> readFromStart(const FileOperations& files, int fd) {
    const auto status = files.status(fd);
    if (!status || status->kind != FileKind::regular || status->size < readInHalvesBytes) {
        return readFromStartInOnePass(files, fd, status);
    }
    const auto size = static_cast<std::size_t>(status->size);
    PixelBytes bytes;
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        return std::unexpected(ENOMEM);
    }
    std::atomic<int> failure{0};
    std::atomic<bool> shorter{false};
    inTwoHalves(static_cast<std::int64_t>(size), [&](std::int64_t first, std::int64_t end) noexcept {
        auto at = static_cast<std::size_t>(first);
        while (at < static_cast<std::size_t>(end)) {
            const std::span<char> into(reinterpret_cast<char*>(bytes.data()) + at,
                                       static_cast<std::size_t>(end) - at);
            const auto got = files.readAt(fd, at, into);
            if (!got && got.error() == EINTR) continue;
            if (!got) {
                failure.store(got.error());
                return;
            }
            if (*got == 0) {
                shorter.store(true);
                return;
            }
            at += *got;
        }
    });
    if (failure.load() != 0) return std::unexpected(failure.load());
    std::array<char, 1> probe{};
    const auto beyond = files.readAt(fd, size, probe);
    if (shorter.load() || !beyond || *beyond != 0) return readFromStartInOnePass(files, fd, files.status(fd));
    return bytes;
}

}  // namespace

std::expected<PixelBytes, int> readAll(const FileOperations& files, int fd, std::uint64_t maximumSize) {
    return readRest(files.status(fd), maximumSize,
                    [&](std::size_t, std::span<char> into) { return files.read(fd, into); });
}

std::expected<PixelBytes, FileSystemError> readWholeFile(const std::filesystem::path& file, std::uint64_t maximumSize,
                                                         const FileOperations& files) {
    // O_NONBLOCK: a FIFO (or a link to one) cannot hang the open; readAll refuses it as not a
    // regular file before anything is read, so blocking reads can be restored at once.
    const auto opened = files.open(file, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (!opened) return std::unexpected(fileSystemError(opened.error(), file));
    const Descriptor fd(files, *opened);
    if (auto blocking = files.makeBlocking(fd.get()); !blocking) {
        return std::unexpected(fileSystemError(blocking.error(), file));
    }
    auto bytes = readAll(files, fd.get(), maximumSize);
    if (!bytes) return std::unexpected(fileSystemError(bytes.error(), file));
    return std::move(*bytes);
}

std::string readErrorText(int error) {
    return error == EINVAL ? std::string("not a regular file") : systemErrorText(error);
}

std::optional<FileKind> fileKindAt(const std::filesystem::path& path, const FileOperations& files) {
    const auto status = files.pathStatus(path, LastLink::follow);
    if (!status) return std::nullopt;
    return status->kind;
}

std::expected<std::size_t, int> FileOperations::read(int fd, std::span<char> buffer) const {
    const auto got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(got);
}

std::expected<std::size_t, int> FileOperations::readAt(int fd, std::uint64_t offset, std::span<char> buffer) const {
    const auto got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(got);
}

std::expected<int, int> FileOperations::openAt(int folderFd, const std::filesystem::path& name, int flags,
                                               unsigned mode) const {
    const int fd = ::openat(folderFd, name.c_str(), flags, static_cast<mode_t>(mode));
    if (fd < 0) return std::unexpected(errno);
    return fd;
}

std::expected<int, int> FileOperations::openBeneath(int folderFd, const std::filesystem::path& relative,
                                                    int flags) const {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const auto fd = ::syscall(SYS_openat2, folderFd, relative.c_str(), &how, sizeof how);
    if (fd < 0) {
        // A seccomp filter that does not know openat2 answers EPERM rather than ENOSYS.
        return std::unexpected(errno == EPERM ? ENOSYS : errno);
    }
    return static_cast<int>(fd);
}

std::expected<int, int> FileOperations::openBeneathWithoutLinks(int folderFd, const std::filesystem::path& relative,
                                                                int flags, unsigned mode) const {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    // The kernel takes a mode only with O_CREAT or O_TMPFILE.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const auto fd = ::syscall(SYS_openat2, folderFd, relative.c_str(), &how, sizeof how);
    if (fd < 0) return std::unexpected(errno == EPERM ? ENOSYS : errno);
    return static_cast<int>(fd);
}

std::expected<FileStatus, int> FileOperations::status(int fd) const {
    struct stat properties {};
    if (::fstat(fd, &properties) != 0) return std::unexpected(errno);
    return statusOf(properties);
}

std::expected<std::vector<std::string>, int> FileOperations::listFolder(int folderFd) const {
    std::vector<std::string> names;
    // getdents64 rather than a directory stream: the stream would take the descriptor over.
    alignas(8) std::array<char, 32768> buffer;
    while (true) {
        const auto got = ::syscall(SYS_getdents64, folderFd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (got == 0) return names;
        for (long offset = 0; offset < got;) {
            // struct linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
            unsigned short recordLength = 0;
            std::memcpy(&recordLength, buffer.data() + offset + 16, sizeof recordLength);
            const std::string_view name(buffer.data() + offset + 19);
            if (name != "." && name != "..") names.emplace_back(name);
            offset += recordLength;
        }
    }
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

std::expected<void, int> FileOperations::makeBlocking(int fd) const {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> FileOperations::makeFolder(const std::filesystem::path& folder) const {
    if (::mkdir(folder.c_str(), 0777) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> FileOperations::makeFolderAt(int folderFd, const std::filesystem::path& name) const {
    if (::mkdirat(folderFd, name.c_str(), 0777) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> FileOperations::moveWithoutReplacingAt(int folderFd, const std::filesystem::path& from,
                                                                const std::filesystem::path& to) const {
    if (::renameat2(folderFd, from.c_str(), folderFd, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(errno);
    // Without an exclusive rename, a hard link is created only when nothing exists at `to`.
    if (::linkat(folderFd, from.c_str(), folderFd, to.c_str(), 0) != 0) return std::unexpected(errno);
    ::unlinkat(folderFd, from.c_str(), 0);
    return {};
}

std::expected<void, int> FileOperations::linkOpenedAt(int fd, int folderFd, const std::filesystem::path& name) const {
    if (::linkat(fd, "", folderFd, name.c_str(), AT_EMPTY_PATH) == 0) return {};
    // Without CAP_DAC_READ_SEARCH the kernel answers ENOENT (EPERM on some versions); the
    // descriptor's /proc link, followed, names the same file to anyone who holds it open.
    if (errno != ENOENT && errno != EPERM) return std::unexpected(errno);
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, link.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
    return std::unexpected(errno);
}

std::expected<void, int> FileOperations::truncate(int fd, std::uint64_t size) const {
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return std::unexpected(errno);
    return {};
}

std::expected<void, int> FileOperations::removeAt(int folderFd, const std::filesystem::path& name) const {
    if (::unlinkat(folderFd, name.c_str(), 0) != 0) return std::unexpected(errno);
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

std::expected<HeldFolder, FileSystemError> holdFolder(const std::filesystem::path& path, const FileOperations& files) {
    const auto opened = files.open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (!opened) return std::unexpected(fileSystemError(opened.error(), path));
    return HeldFolder{Descriptor(files, *opened), path};
}

std::expected<int, int> openBelow(const FileOperations& files, int folderFd, const std::filesystem::path& relative,
                                  int flags, unsigned mode) {
    auto opened = files.openBeneathWithoutLinks(folderFd, relative, flags, mode);
    if (opened || opened.error() != ENOSYS) return opened;
    // One component at a time, never following a link: whatever is reached lies in the folder.
    std::vector<std::filesystem::path> parts;
    for (const auto& part : relative) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::unexpected(EXDEV);
        parts.push_back(part);
    }
    if (parts.empty()) return files.openAt(folderFd, ".", flags | O_NOFOLLOW, mode);
    std::optional<Descriptor> current;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto next = files.openAt(current ? current->get() : folderFd, parts[i],
                                       O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (!next) return std::unexpected(next.error() == ENOTDIR ? ELOOP : next.error());
        current.emplace(files, *next);
    }
    return files.openAt(current ? current->get() : folderFd, parts.back(), flags | O_NOFOLLOW, mode);
}

std::expected<HeldFolder, FileSystemError> createFolderIn(const HeldFolder& parent, const std::filesystem::path& name,
                                                          const FileOperations& files) {
    const auto path = parent.path / name;
    if (auto made = files.makeFolderAt(parent.fd.get(), name); !made) {
        return std::unexpected(fileSystemError(made.error(), path));
    }
    const auto opened = files.openAt(parent.fd.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!opened) return std::unexpected(fileSystemError(opened.error() == ELOOP ? ENOTDIR : opened.error(), path));
    return HeldFolder{Descriptor(files, *opened), path};
}

std::expected<HeldFolder, FileSystemError> createFoldersBelow(const HeldFolder& base,
                                                              const std::filesystem::path& relative,
                                                              const FileOperations& files) {
    const auto opened = files.openAt(base.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!opened) return std::unexpected(fileSystemError(opened.error(), base.path));
    HeldFolder current{Descriptor(files, *opened), base.path};
    for (const auto& part : relative) {
        if (part.empty() || part == ".") continue;
        const auto path = current.path / part;
        if (auto made = files.makeFolderAt(current.fd.get(), part); !made && made.error() != EEXIST) {
            return std::unexpected(fileSystemError(made.error(), path));
        }
        // An existing entry must be a folder itself: a link put in its place is not followed.
        const auto next = files.openAt(current.fd.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (!next) {
            const int error = next.error() == ELOOP || next.error() == ENOTDIR ? ENOTDIR : next.error();
            return std::unexpected(fileSystemError(error, path));
        }
        current = HeldFolder{Descriptor(files, *next), path};
    }
    return current;
}

std::expected<void, FileSystemError> writeNewFile(const HeldFolder& folder, const std::filesystem::path& name,
                                                  std::string_view bytes, const FileOperations& files) {
    if (auto written = writeNewDurably(files, folder.fd.get(), name, bytes); !written) {
        return std::unexpected(fileSystemError(written.error(), folder.path / name));
    }
    return {};
}

std::expected<void, FileSystemError> syncFolder(const HeldFolder& folder, const FileOperations& files) {
    if (auto synced = files.sync(folder.fd.get()); !synced) {
        return std::unexpected(fileSystemError(synced.error(), folder.path));
    }
    return {};
}

std::expected<void, FileSystemError> writeAtomically(const HeldFolder& folder, const std::filesystem::path& name,
                                                     std::string_view bytes, const FileOperations& files) {
    const auto file = folder.path / name;
    const int folderFd = folder.fd.get();
    // An unnamed file first, so that a crash before the link leaves nothing at all.
    if (const auto opened = files.openAt(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); opened) {
        Descriptor fd(files, *opened);
        auto done = writeAllBytes(files, fd.get(), bytes);
        if (done) done = files.sync(fd.get());
        if (done) done = files.linkOpenedAt(fd.get(), folderFd, name);
        if (done || !linkRefused(done.error())) {
            if (!done) return std::unexpected(fileSystemError(done.error(), file));
            if (auto closed = fd.close(); !closed) {
                removeQuietly(folder, name, files);
                return std::unexpected(fileSystemError(closed.error(), file));
            }
            return syncFolder(folder, files);
        }
    } else if (!unnamedFilesRefused(opened.error())) {
        return std::unexpected(fileSystemError(opened.error(), file));
    }
    const auto aside = hiddenNameFor(name);
    // Errors name the file the caller asked for, not the hidden one.
    if (auto written = writeNewDurably(files, folderFd, aside, bytes); !written) {
        return std::unexpected(fileSystemError(written.error(), file));
    }
    if (auto moved = files.moveWithoutReplacingAt(folderFd, aside, name); !moved) {
        removeQuietly(folder, aside, files);
        return std::unexpected(fileSystemError(moved.error(), file));
    }
    return syncFolder(folder, files);
}

std::expected<void, FileSystemError> moveWithoutReplacing(const HeldFolder& folder, const std::filesystem::path& from,
                                                          const std::filesystem::path& to,
                                                          const FileOperations& files) {
    if (auto moved = files.moveWithoutReplacingAt(folder.fd.get(), from, to); !moved) {
        return std::unexpected(fileSystemError(moved.error(), folder.path / to));
    }
    return {};
}

namespace {

// Streams `content` into the open file `fd` (to be named `file`), then checks it as read back
// while it is flushed. A write or flush the system refused is described with its error and `file`.
std::expected<void, PngWriteFailure> fillAndCheck(const FileOperations& files, int fd,
                                                  const std::filesystem::path& file, const PngContent& content,
                                                  const WrittenFileCheck& check) {
    using Step = PngWriteFailure::Step;
    // The bytes go to the file as they are produced, so that writing overlaps encoding and no
    // copy of the whole file is held. The writeback of the last bytes starts at once; the check
    // reads the file back from the page cache and works on it while the flush, which the name
    // waits for as well, completes: the name never points at data still only in the page cache.
    bool written = false;
    int systemError = 0;
    try {
        StreamingWriter writer(files, fd);
        BufferedFileSink sink([&](std::span<const std::uint8_t> bytes) { return writer.write(bytes); });
        written = content(sink) && sink.flush();
        systemError = writer.error();
        if (written) writer.startWritebackOfTheRest();
    } catch (...) {
        written = false;  // Out of memory.
    }
    const auto writeFailure = [&] {
        return std::unexpected(
            PngWriteFailure{Step::write, systemError != 0 ? fileSystemError(systemError, file).description : ""});
    };
    if (!written) return writeFailure();
    std::expected<void, int> synced;
    if (check) {
        // Read back through the descriptor, which works whether or not the file has a name.
        auto bytes = readFromStart(files, fd);
        if (!bytes) return std::unexpected(PngWriteFailure{Step::check, std::string(failure_text::unreadableImage)});
        // The flush, which waits on the disk, goes on beside the check, which works on the bytes
        // read: the name still waits for both.
        std::expected<void, std::string> checked;
        {
            std::jthread flush;
            try {
                flush = std::jthread([&] { synced = files.sync(fd); });
            } catch (...) {
                synced = files.sync(fd);  // No thread: flushed before the check instead.
            }
            checked = check(*bytes);
        }
        if (!checked) return std::unexpected(PngWriteFailure{Step::check, std::move(checked.error())});
    } else {
        synced = files.sync(fd);
    }
    if (!synced) {
        systemError = synced.error();
        return writeFailure();
    }
    return {};
}

// The new name is only durable once the folder is flushed; without that a crash could lose a
// file that its caller already counts as written, so the file goes again.
std::expected<void, PngWriteFailure> syncNewName(const FileOperations& files, const HeldFolder& folder,
                                                 const std::filesystem::path& name) {
    if (auto synced = syncFolder(folder, files); !synced) {
        removeQuietly(folder, name, files);
        return std::unexpected(PngWriteFailure{PngWriteFailure::Step::place, std::move(synced.error().description)});
    }
    return {};
}

// The unnamed-file way. Returns nothing at all (no value, no failure) when the file system or the
// process cannot have the file named this way, so that the caller takes the hidden-file way.
std::optional<std::expected<void, PngWriteFailure>> writeUnnamed(const HeldFolder& folder,
                                                                 const std::filesystem::path& name,
                                                                 const PngContent& content,
                                                                 const WrittenFileCheck& check,
                                                                 const FileOperations& files) {
    using Step = PngWriteFailure::Step;
    using Result = std::expected<void, PngWriteFailure>;
    const auto file = folder.path / name;
    // O_RDWR: the check reads the file back through the same descriptor.
    const auto opened = files.openAt(folder.fd.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (!opened) {
        if (unnamedFilesRefused(opened.error())) return std::nullopt;
        return Result(std::unexpected(PngWriteFailure{Step::create, fileSystemError(opened.error(), file).description}));
    }
    // Whatever happens before the link, closing the descriptor frees the file: nothing to remove.
    Descriptor fd(files, *opened);
    if (auto filled = fillAndCheck(files, fd.get(), file, content, check); !filled) {
        return Result(std::unexpected(filled.error()));
    }
    if (auto linked = files.linkOpenedAt(fd.get(), folder.fd.get(), name); !linked) {
        if (linkRefused(linked.error())) return std::nullopt;
        return Result(std::unexpected(PngWriteFailure{Step::place, fileSystemError(linked.error(), file).description}));
    }
    if (auto closed = fd.close(); !closed) {
        removeQuietly(folder, name, files);
        return Result(std::unexpected(PngWriteFailure{Step::write, fileSystemError(closed.error(), file).description}));
    }
    return syncNewName(files, folder, name);
}

// The hidden-file way, for file systems without unnamed files.
std::expected<void, PngWriteFailure> writeHidden(const HeldFolder& folder, const std::filesystem::path& name,
                                                 const PngContent& content, const WrittenFileCheck& check,
                                                 const FileOperations& files) {
    using Step = PngWriteFailure::Step;
    const auto file = folder.path / name;
    std::string aside(1, '.');
    aside += randomUuidText();
    aside += ".png";
    const auto opened =
        files.openAt(folder.fd.get(), aside, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (!opened) return std::unexpected(PngWriteFailure{Step::create, fileSystemError(opened.error(), file).description});
    const auto failed = [&](PngWriteFailure failure) {
        removeQuietly(folder, aside, files);
        return std::unexpected(std::move(failure));
    };
    {
        Descriptor fd(files, *opened);
        auto filled = fillAndCheck(files, fd.get(), file, content, check);
        if (auto closed = fd.close(); !closed && filled) {
            filled = std::unexpected(PngWriteFailure{Step::write, fileSystemError(closed.error(), file).description});
        }
        if (!filled) return failed(std::move(filled.error()));
    }
    if (auto moved = files.moveWithoutReplacingAt(folder.fd.get(), aside, name); !moved) {
        return failed(PngWriteFailure{Step::place, fileSystemError(moved.error(), file).description});
    }
    return syncNewName(files, folder, name);
}

}  // namespace

std::expected<void, PngWriteFailure> writePngDurably(const HeldFolder& folder, const std::filesystem::path& name,
                                                     const PngContent& content, const WrittenFileCheck& check,
                                                     const FileOperations& files) {
    if (auto unnamed = writeUnnamed(folder, name, content, check, files)) return std::move(*unnamed);
    return writeHidden(folder, name, content, check, files);
}

Confinement confinementOf(const FileOperations& files, int fd, const std::filesystem::path& folder,
                          const std::filesystem::path& relative) {
    if (const auto actual = files.openedPath(fd)) {
        const bool inside = isWithin(*actual, folder) && pathComponents(*actual).size() > pathComponents(folder).size();
        return inside ? Confinement::inside : Confinement::outside;
    }
    // Without /proc (some containers and sandboxes), or for a file deleted meanwhile: find the
    // file again from the folder without leaving it, and compare.
    const auto opened = files.status(fd);
    if (!opened) return Confinement::unknown;
    const auto folderOpened = files.open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (!folderOpened) return Confinement::unknown;
    Descriptor current(files, *folderOpened);
    constexpr int stepFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    auto beneath = files.openBeneath(current.get(), relative, stepFlags);
    if (beneath) {
        current = Descriptor(files, *beneath);
    } else if (beneath.error() == ENOSYS) {
        // One component at a time, never following a link: whatever is found lies in the folder.
        for (const auto& part : relative) {
            if (part.empty() || part == "." || part == "..") return Confinement::outside;
            const auto next = files.openAt(current.get(), part, stepFlags);
            if (!next) return next.error() == ELOOP ? Confinement::outside : Confinement::unknown;
            current = Descriptor(files, *next);
            const auto step = files.status(current.get());
            if (!step) return Confinement::unknown;
            // A link in the last component (O_PATH|O_NOFOLLOW opens the link itself) leads out.
            if (step->kind == FileKind::symbolicLink) return Confinement::outside;
        }
    } else {
        return beneath.error() == EXDEV || beneath.error() == ELOOP ? Confinement::outside : Confinement::unknown;
    }
    const auto found = files.status(current.get());
    if (!found) return Confinement::unknown;
    if (found->kind == FileKind::symbolicLink) return Confinement::outside;
    return found->device == opened->device && found->inode == opened->inode ? Confinement::inside
                                                                            : Confinement::outside;
}

void removeQuietly(const HeldFolder& folder, const std::filesystem::path& name, const FileOperations& files) noexcept {
    (void)files.removeAt(folder.fd.get(), name);
}

std::expected<AppendFile, FileSystemError> AppendFile::create(const HeldFolder& folder,
                                                              const std::filesystem::path& name,
                                                              std::string_view first, const FileOperations& files) {
    const auto file = folder.path / name;
    const auto opened =
        files.openAt(folder.fd.get(), name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (!opened) return std::unexpected(fileSystemError(opened.error(), file));
    AppendFile created(Descriptor(files, *opened), file);
    if (auto written = created.append(first); !written) {
        removeQuietly(folder, name, files);
        return std::unexpected(written.error());
    }
    return created;
}

std::expected<void, FileSystemError> AppendFile::append(std::string_view bytes) {
    // A report deleted meanwhile (its folder removed, a drive pulled) would take rows without
    // complaint and keep none of them.
    const auto& files = fd_.files();
    const auto before = files.status(fd_.get());
    if (!before) return std::unexpected(fileSystemError(before.error(), file_));
    if (before->links == 0) return std::unexpected(fileSystemError(ENOENT, file_));
    if (auto written = writeAllBytes(files, fd_.get(), bytes); !written) {
        // A part of the text may have reached the file: cut it off, so that what a reader finds
        // ends with the last whole append.
        (void)files.truncate(fd_.get(), before->size);
        return std::unexpected(fileSystemError(written.error(), file_));
    }
    return {};
}

std::expected<void, FileSystemError> AppendFile::sync() {
    if (auto synced = fd_.files().sync(fd_.get()); !synced) return std::unexpected(fileSystemError(synced.error(), file_));
    return {};
}

}  // namespace quorlin
