/*
 * Encodes a Raster as a PNG, either into a byte vector or into a file. Both routes first turn the
 * Raster into a checked view, then have writePng send its output to a sink, which appends bytes
 * and has a way to overwrite earlier ones. The file route buffers its output, so the sink is
 * flushed before the descriptor is closed. Exceptions thrown while encoding come back as the write
 * failure.
 */
#include "image/png_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <utility>
#include <vector>

#include "image/png_encoder.hpp"
#include "image/png_file_sink.hpp"

namespace quorlin {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Owns an open file descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, answering whether the close succeeded (a delayed write error shows up here).
    bool close() {
        // The descriptor is given up before the call, so the destructor does not close the same
        // number again, even after a failed close.
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// One write may take only part of the bytes, so the loop goes on with the rest; zero progress
// counts as failure, or it could spin forever.
bool writeAll(int fd, Bytes bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// pwrite leaves the descriptor's file position alone, so a later writeAll still continues where
// the last one ended.
bool writeAllAt(int fd, std::uint64_t offset, Bytes bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        offset += static_cast<std::uint64_t>(written);
    }
    return true;
}

class VectorSink final : public PngByteSink {
public:
    explicit VectorSink(std::vector<std::uint8_t>& bytes) : bytes_(bytes), start_(bytes.size()) {}
    bool write(Bytes bytes) override {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return true;
    }
    bool canRewrite() const override { return true; }
    bool rewrite(std::uint64_t offset, Bytes bytes) override {
        // Testing offset first keeps the second subtraction from wrapping: with 100 bytes written,
        // offset 90 admits 10 bytes and refuses 11.
        if (offset > bytes_.size() - start_ || bytes.size() > bytes_.size() - start_ - offset) return false;
        std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_ + offset));
        return true;
    }

private:
    std::vector<std::uint8_t>& bytes_;
    std::size_t start_;
};

}  // namespace

std::expected<std::vector<std::uint8_t>, Failure> encodePng(const Raster& raster) {
    const auto view = image(raster);
    if (!view) return std::unexpected(view.error());
    try {
        std::vector<std::uint8_t> png;
        png.reserve(raster.pixels.size() / 2);
        VectorSink sink(png);
        if (!writePng(*view, PngEncoding{}, sink)) return std::unexpected(Failure(failure_text::pngWriteFailed));
        return png;
    } catch (...) {
        return std::unexpected(Failure(failure_text::pngWriteFailed));
    }
}

std::expected<void, Failure> save(const Raster& raster, const std::filesystem::path& file) {
    const auto view = image(raster);
    if (!view) return std::unexpected(view.error());
    // The view is checked before this, because O_TRUNC empties an existing file at once.
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::unexpected(Failure(failure_text::cannotCreatePng));
    try {
        BufferedFileSink sink([&](Bytes bytes) { return writeAll(fd.get(), bytes); },
                              [&](std::uint64_t offset, Bytes bytes) { return writeAllAt(fd.get(), offset, bytes); });
        // The order matters: flush still needs the open descriptor, and close comes last to report
        // delayed errors.
        if (!writePng(*view, PngEncoding{}, sink) || !sink.flush() || !fd.close()) {
            return std::unexpected(Failure(failure_text::pngWriteFailed));
        }
    } catch (...) {
        return std::unexpected(Failure(failure_text::pngWriteFailed));
    }
    return {};
}

}  // namespace quorlin
