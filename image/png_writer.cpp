#include "image/png_writer.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "image/png_filters.hpp"
#include "image/zlib_bands.hpp"

namespace quorlin {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::array<std::uint8_t, 8> pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::int64_t pngMaxDimension = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t pngMaxChunkLength = std::numeric_limits<std::int32_t>::max();
// The unfiltered size of one band: large enough that the per-band flush and fresh Huffman tables
// cost next to nothing, small enough that several bands keep every core busy on a photo.
constexpr std::size_t targetBandBytes = std::size_t{2} << 20;
constexpr std::string_view iccProfileName = "ICC Profile";
constexpr int iccProfileCompressionLevel = 9;

std::array<std::uint8_t, 4> bigEndian32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Bytes bytesOf(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// Emits one chunk (length, type, data given in pieces, CRC) into `sink`, a callable that takes
// a byte span and answers whether it was accepted.
template <class Sink>
bool writeChunk(Sink& sink, std::string_view type, std::initializer_list<Bytes> pieces) {
    std::uint64_t length = 0;
    for (const Bytes piece : pieces) length += piece.size();
    if (length > pngMaxChunkLength) return false;
    const auto typeBytes = bytesOf(type);
    auto crc = libdeflate_crc32(0, typeBytes.data(), typeBytes.size());
    for (const Bytes piece : pieces) {
        // libdeflate_crc32 answers the initial value for a null buffer, so empty pieces are skipped.
        if (!piece.empty()) crc = libdeflate_crc32(crc, piece.data(), piece.size());
    }
    const auto lengthBytes = bigEndian32(static_cast<std::uint32_t>(length));
    const auto crcBytes = bigEndian32(static_cast<std::uint32_t>(crc));
    if (!sink(Bytes(lengthBytes)) || !sink(typeBytes)) return false;
    for (const Bytes piece : pieces) {
        if (!piece.empty() && !sink(piece)) return false;
    }
    return sink(Bytes(crcBytes));
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};

// The iCCP chunk data: the profile name, its terminator, compression method 0 (zlib) and the
// zlib-compressed profile bytes.
std::optional<std::vector<std::uint8_t>> iccpData(Bytes profile) {
    const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(iccProfileCompressionLevel));
    if (!compressor) return std::nullopt;
    const auto name = bytesOf(iccProfileName);
    std::vector<std::uint8_t> data(name.begin(), name.end());
    data.push_back(0);
    data.push_back(0);
    const std::size_t prefix = data.size();
    data.resize(prefix + libdeflate_zlib_compress_bound(compressor.get(), profile.size()));
    const std::size_t written = libdeflate_zlib_compress(compressor.get(), profile.data(), profile.size(),
                                                         data.data() + prefix, data.size() - prefix);
    if (written == 0) return std::nullopt;
    data.resize(prefix + written);
    return data;
}

// Filters and compresses the image in horizontal bands on every core and hands the IDAT chunks
// to `sink` in order as the bands complete. Each band is filtered into its own buffer, so no
// filtered copy of the whole image is ever held.
template <class Sink>
bool writeImageData(const ImageView& view, Sink& sink) {
    const auto rowBytes = static_cast<std::size_t>(view.w) * 4;
    const std::size_t rowsPerBand = std::max<std::size_t>(1, targetBandBytes / rowBytes);
    const auto height = static_cast<std::size_t>(view.h);
    const std::size_t bandCount = (height + rowsPerBand - 1) / rowsPerBand;

    std::vector<std::optional<DeflatedBand>> results(bandCount);
    std::vector<char> ready(bandCount, 0);
    std::mutex mutex;
    std::condition_variable bandDone;
    std::atomic<std::size_t> nextBand{0};
    std::atomic<bool> stop{false};

    auto work = [&]() noexcept {
        std::vector<std::uint8_t> filtered;
        for (;;) {
            const std::size_t band = nextBand.fetch_add(1);
            if (band >= bandCount || stop.load()) return;
            const std::size_t firstRow = band * rowsPerBand;
            const std::size_t rows = std::min(rowsPerBand, height - firstRow);
            std::optional<DeflatedBand> result;
            try {
                filtered.resize(rows * (rowBytes + 1));
                const Bytes source = view.pixels.subspan(firstRow * rowBytes, rows * rowBytes);
                const Bytes prior = firstRow == 0 ? Bytes() : view.pixels.subspan((firstRow - 1) * rowBytes, rowBytes);
                filterRows(source, view.w, prior, filtered);
                result = deflateBand(filtered, band + 1 == bandCount);
            } catch (...) {
                result.reset();  // Out of memory: reported as a failed band.
            }
            {
                const std::lock_guard lock(mutex);
                results[band] = std::move(result);
                ready[band] = 1;
            }
            bandDone.notify_all();
        }
    };

    std::vector<std::jthread> workers;
    const std::size_t threadCount = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), bandCount);
    if (threadCount > 1) {
        try {
            for (std::size_t i = 0; i < threadCount; ++i) workers.emplace_back(work);
        } catch (...) {
            if (workers.empty()) return false;  // Already running workers still finish every band.
        }
    } else {
        work();
    }

    bool ok = true;
    std::uint32_t adler = 1;
    for (std::size_t band = 0; band < bandCount && ok; ++band) {
        std::optional<DeflatedBand> result;
        {
            std::unique_lock lock(mutex);
            bandDone.wait(lock, [&] { return ready[band] != 0; });
            result = std::move(results[band]);
        }
        if (!result) {
            ok = false;
            break;
        }
        adler = band == 0 ? result->adler : combineAdler(adler, result->adler, result->rawSize);
        const auto trailer = zlibStreamTrailer(adler);
        const bool first = band == 0, last = band + 1 == bandCount;
        ok = writeChunk(sink, "IDAT",
                        {first ? Bytes(zlibStreamHeader()) : Bytes(), Bytes(result->bytes),
                         last ? Bytes(trailer) : Bytes()});
    }
    if (!ok) stop.store(true);
    return ok;
}

template <class Sink>
bool writePng(const ImageView& view, Sink& sink) {
    if (view.w > pngMaxDimension || view.h > pngMaxDimension) return false;
    if (!sink(Bytes(pngSignature))) return false;

    std::array<std::uint8_t, 13> header{};
    const auto width = bigEndian32(static_cast<std::uint32_t>(view.w));
    const auto height = bigEndian32(static_cast<std::uint32_t>(view.h));
    std::copy(width.begin(), width.end(), header.begin());
    std::copy(height.begin(), height.end(), header.begin() + 4);
    header[8] = 8;   // bits per channel
    header[9] = 6;   // colour type: RGB with alpha
    header[10] = 0;  // compression: zlib
    header[11] = 0;  // filtering: adaptive, five row filters
    header[12] = 0;  // not interlaced
    if (!writeChunk(sink, "IHDR", {Bytes(header)})) return false;

    if (view.space->isSRGB()) {
        constexpr std::array<std::uint8_t, 1> perceptual = {0};
        if (!writeChunk(sink, "sRGB", {Bytes(perceptual)})) return false;
    } else {
        const auto iccp = iccpData(view.space->iccProfile());
        if (!iccp || !writeChunk(sink, "iCCP", {Bytes(*iccp)})) return false;
    }

    if (!writeImageData(view, sink)) return false;
    return writeChunk(sink, "IEND", {});
}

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
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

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

// Collects the small pieces of the chunk framing so that the file sees few, large writes.
class FileSink {
public:
    explicit FileSink(int fd) : fd_(fd) { buffer_.reserve(bufferSize); }
    bool operator()(Bytes bytes) {
        if (buffer_.size() + bytes.size() <= bufferSize) {
            buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
            return true;
        }
        return flush() && writeAll(fd_, bytes);
    }
    bool flush() {
        const bool ok = writeAll(fd_, buffer_);
        buffer_.clear();
        return ok;
    }

private:
    static constexpr std::size_t bufferSize = 64 * 1024;
    int fd_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace

std::expected<std::vector<std::uint8_t>, Failure> encodePng(const Raster& raster) {
    const auto view = image(raster);
    if (!view) return std::unexpected(view.error());
    try {
        std::vector<std::uint8_t> png;
        png.reserve(raster.pixels.size() / 2);
        auto append = [&png](Bytes bytes) {
            png.insert(png.end(), bytes.begin(), bytes.end());
            return true;
        };
        if (!writePng(*view, append)) return std::unexpected(Failure(failure_text::pngWriteFailed));
        return png;
    } catch (...) {
        return std::unexpected(Failure(failure_text::pngWriteFailed));
    }
}

std::expected<void, Failure> save(const Raster& raster, const std::filesystem::path& file) {
    const auto view = image(raster);
    if (!view) return std::unexpected(view.error());
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::unexpected(Failure(failure_text::cannotCreatePng));
    try {
        FileSink sink(fd.get());
        if (!writePng(*view, sink) || !sink.flush() || !fd.close()) {
            return std::unexpected(Failure(failure_text::pngWriteFailed));
        }
    } catch (...) {
        return std::unexpected(Failure(failure_text::pngWriteFailed));
    }
    return {};
}

}  // namespace quorlin
