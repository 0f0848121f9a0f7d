#include "batch/file_system.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace quorlin {

namespace {

std::string withoutTrailingSeparators(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Writes all of `bytes`, repeating after a short write or an interrupted call.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, reporting whether the close succeeded (a late write error surfaces here).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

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
            FileDescriptor urandom(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
            if (urandom.get() < 0) break;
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

std::expected<void, FileSystemError> createFolders(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(fileSystemError(error.value(), folder));
    // create_directories accepts an existing non-folder at the end on some library versions.
    if (!std::filesystem::is_directory(folder, error)) return std::unexpected(fileSystemError(ENOTDIR, folder));
    return {};
}

std::expected<void, FileSystemError> createFolderExclusively(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0777) != 0) return std::unexpected(fileSystemError(errno, folder));
    return {};
}

std::expected<void, FileSystemError> writeWholeFile(const std::filesystem::path& file, std::string_view bytes) {
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::unexpected(fileSystemError(errno, file));
    if (!writeAll(fd.get(), bytes)) return std::unexpected(fileSystemError(errno, file));
    if (!fd.close()) return std::unexpected(fileSystemError(errno, file));
    return {};
}

std::expected<void, FileSystemError> writeAtomically(const std::filesystem::path& file, std::string_view bytes) {
    const auto aside = file.parent_path() / ("." + file.filename().string() + "." + randomUuidText() + ".tmp");
    FileDescriptor fd(::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::unexpected(fileSystemError(errno, file));
    const bool written = writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    const int writeError = errno;
    if (!fd.close() || !written) {
        const int error = written ? errno : writeError;
        removeQuietly(aside);
        return std::unexpected(fileSystemError(error, file));
    }
    if (::rename(aside.c_str(), file.c_str()) != 0) {
        const int error = errno;
        removeQuietly(aside);
        return std::unexpected(fileSystemError(error, file));
    }
    return {};
}

std::expected<void, FileSystemError> moveWithoutReplacing(const std::filesystem::path& from,
                                                          const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(fileSystemError(errno, to));
    // Without an exclusive rename, a hard link is created only when nothing exists at `to`.
    if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(fileSystemError(errno, to));
    ::unlink(from.c_str());
    return {};
}

void removeQuietly(const std::filesystem::path& file) noexcept { ::unlink(file.c_str()); }

std::expected<AppendFile, FileSystemError> AppendFile::open(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return std::unexpected(fileSystemError(errno, file));
    return AppendFile(fd, file);
}

AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(other.fd_), file_(std::move(other.file_)) {
    other.fd_ = -1;
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        file_ = std::move(other.file_);
        other.fd_ = -1;
    }
    return *this;
}

AppendFile::~AppendFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, FileSystemError> AppendFile::append(std::string_view bytes) {
    if (!writeAll(fd_, bytes)) return std::unexpected(fileSystemError(errno, file_));
    return {};
}

}  // namespace quorlin
