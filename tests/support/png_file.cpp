/*
 * Turns a Raster into PNG bytes with the encoder's writePng, either into a file or into a vector.
 * Both routes first ask image() for a view, which refuses a malformed Raster, and then hand the
 * encoder a sink: one passes its blocks on to writeFully, the other appends straight to the
 * vector. Exceptions thrown while encoding come back as failures in the returned value.
 */
#include "support/png_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <sys/types.h>

#include "image/png/png_encoder.hpp"
#include "image/png/png_file_sink.hpp"

namespace quorlin::test_support {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Writes all of `bytes` at `offset`, or at the current position when `offset` is negative.
bool writeFully(int fd, Bytes bytes) {
    // A write may take only part of the block, so the loop goes on with the rest: 10 bytes with 4
    // taken leave 6. An interrupted call is retried, and a result of zero counts as failure so
    // that the loop cannot spin.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

class VectorSink final : public PngByteSink {
public:
    explicit VectorSink(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    bool write(Bytes bytes) override {
        if (bytes.empty()) return true;
        const std::size_t at = bytes_.size();
        bytes_.resize(at + bytes.size());
        std::memcpy(bytes_.data() + at, bytes.data(), bytes.size());
        return true;
    }

private:
    std::vector<std::uint8_t>& bytes_;
};

}  // namespace

std::expected<void, Failure> savePng(const Raster& raster, const std::filesystem::path& file) {
    // Checked before the open, so that a malformed Raster neither creates nor truncates the file.
    const auto view = image(raster);
    if (!view) return std::unexpected(view.error());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(Failure(failure_text::cannotCreatePng));
    bool written = false;
    // No exception may leave this block, or the descriptor would stay open.
    try {
        BufferedFileSink sink([&](Bytes bytes) { return writeFully(fd, bytes); });
        written = writePng(*view, PngEncoding{}, sink) && sink.flush();
    } catch (...) {
        written = false;
    }
    // A delayed write error shows up at close.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) return std::unexpected(Failure(failure_text::pngWriteFailed));
    return {};
}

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

}  // namespace quorlin::test_support
