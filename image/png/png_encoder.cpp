#include "image/png_encoder.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace quorlin {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::array<std::uint8_t, 8> pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::int64_t pngMaxDimension = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t pngMaxChunkLength = std::numeric_limits<std::int32_t>::max();
constexpr std::string_view iccProfileName = "ICC Profile";
constexpr int iccProfileCompressionLevel = 9;

std::array<std::uint8_t, 4> bigEndian32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Bytes bytesOf(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// Emits one chunk (length, type, data given in pieces, CRC) into `sink`.
bool writeChunk(PngByteSink& sink, std::string_view type, std::initializer_list<Bytes> pieces) {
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
    if (!sink.write(Bytes(lengthBytes)) || !sink.write(typeBytes)) return false;
    for (const Bytes piece : pieces) {
        if (!piece.empty() && !sink.write(piece)) return false;
    }
    return sink.write(Bytes(crcBytes));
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

// Counts what passes through to the sink, so that a chunk's length field can be found again.
class CountingSink final : public PngByteSink {
public:
    explicit CountingSink(PngByteSink& sink) : sink_(sink) {}
    bool write(Bytes bytes) override {
        if (!sink_.write(bytes)) return false;
        written_ += bytes.size();
        return true;
    }
    bool canRewrite() const override { return sink_.canRewrite(); }
    bool rewrite(std::uint64_t offset, Bytes bytes) override { return sink_.rewrite(offset, bytes); }
    std::uint64_t written() const { return written_; }

private:
    PngByteSink& sink_;
    std::uint64_t written_ = 0;
};

// Writes the image data as few IDAT chunks as the chunk length allows, each opened with a length
// of zero that is filled in when the chunk is closed.
class ImageDataChunks {
public:
    ImageDataChunks(CountingSink& sink, std::uint32_t maxChunkBytes)
        : sink_(sink), max_(std::clamp(maxChunkBytes, 1u, pngMaxChunkLength)) {}

    bool write(Bytes piece) {
        while (!piece.empty()) {
            if (!open_ && !openChunk()) return false;
            const auto room = static_cast<std::size_t>(max_ - length_);
            const Bytes part = piece.first(std::min(room, piece.size()));
            if (!sink_.write(part)) return false;
            crc_ = static_cast<std::uint32_t>(libdeflate_crc32(crc_, part.data(), part.size()));
            length_ += static_cast<std::uint32_t>(part.size());
            piece = piece.subspan(part.size());
            if (length_ == max_ && !closeChunk()) return false;
        }
        return true;
    }

    bool finish() { return !open_ || closeChunk(); }

private:
    bool openChunk() {
        lengthAt_ = sink_.written();
        constexpr std::array<std::uint8_t, 8> header = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
        if (!sink_.write(Bytes(header))) return false;
        crc_ = static_cast<std::uint32_t>(libdeflate_crc32(0, header.data() + 4, 4));
        length_ = 0;
        open_ = true;
        return true;
    }
    bool closeChunk() {
        open_ = false;
        const auto length = bigEndian32(length_);
        const auto crc = bigEndian32(crc_);
        return sink_.rewrite(lengthAt_, Bytes(length)) && sink_.write(Bytes(crc));
    }

    CountingSink& sink_;
    std::uint32_t max_;
    std::uint64_t lengthAt_ = 0;
    std::uint32_t length_ = 0;
    std::uint32_t crc_ = 0;
    bool open_ = false;
};

// Filters and compresses the image in horizontal bands on every core and hands the IDAT chunks
// to `sink` in order as the bands complete. Each band is filtered into its own buffer, so no
// filtered copy of the whole image is ever held.
bool writeImageData(const ImageView& view, const PixelPatch* patch, const PngEncoding& encoding, CountingSink& sink) {
    const auto rowBytes = static_cast<std::size_t>(view.w) * 4;
    const std::size_t rowsPerBand = std::max<std::size_t>(1, encoding.bandBytes / rowBytes);
    const auto height = static_cast<std::size_t>(view.h);
    const std::size_t bandCount = (height + rowsPerBand - 1) / rowsPerBand;

    std::vector<std::optional<DeflatedBand>> results(bandCount);
    std::vector<char> ready(bandCount, 0);
    std::mutex mutex;
    std::condition_variable bandDone;
    std::atomic<std::size_t> nextBand{0};
    std::atomic<bool> stop{false};

    auto work = [&]() noexcept {
        std::optional<BandFilter> filter;
        std::optional<BandDeflater> deflater;
        std::vector<std::uint8_t> filtered;
        std::vector<std::uint8_t> composed;
        for (;;) {
            const std::size_t band = nextBand.fetch_add(1);
            if (band >= bandCount || stop.load()) return;
            const std::size_t firstRow = band * rowsPerBand;
            const std::size_t rows = std::min(rowsPerBand, height - firstRow);
            std::optional<DeflatedBand> result;
            try {
                filtered.resize(rows * (rowBytes + 1));
                // The band's rows and the row above it, with the patch laid over them where it
                // reaches.
                const std::size_t above = firstRow == 0 ? 0 : 1;
                const Bytes rowsRead =
                    patch == nullptr
                        ? view.pixels.subspan((firstRow - above) * rowBytes, (rows + above) * rowBytes)
                        : patchedRows(view, *patch, static_cast<std::int64_t>(firstRow - above),
                                      static_cast<std::int64_t>(rows + above), composed);
                const Bytes prior = rowsRead.first(above * rowBytes);
                const Bytes source = rowsRead.subspan(above * rowBytes);
                if (!filter) filter.emplace(encoding.filter);
                if (!deflater) deflater.emplace(encoding.compression);
                filter->filter(source, view.w, prior, filtered);
                result = deflater->deflate(filtered, band + 1 == bandCount);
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
            // Threads that did start still take every band; with none, this thread does the work.
        }
    }
    if (workers.empty()) work();

    bool ok = true;
    std::uint32_t adler = 1;
    std::optional<ImageDataChunks> chunks;
    if (sink.canRewrite()) chunks.emplace(sink, encoding.maxChunkBytes);
    // Whatever ends this loop early (a refused write, a failed band, an exception from the sink)
    // stops the workers before they are joined.
    struct StopOnExit {
        std::atomic<bool>& stop;
        ~StopOnExit() { stop.store(true); }
    } stopOnExit{stop};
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
        const Bytes header = first ? Bytes(zlibStreamHeader()) : Bytes();
        const Bytes end = last ? Bytes(trailer) : Bytes();
        if (chunks) {
            ok = chunks->write(header) && chunks->write(result->bytes) && chunks->write(end);
        } else {
            ok = writeChunk(sink, "IDAT", {header, Bytes(result->bytes), end});
        }
    }
    return ok && (!chunks || chunks->finish());
}

}  // namespace

bool writePng(const ImageView& view, const PngEncoding& encoding, PngByteSink& sink) {
    return writePng(view, nullptr, encoding, sink);
}

bool writePng(const ImageView& view, const PixelPatch* patch, const PngEncoding& encoding, PngByteSink& output) {
    if (view.w > pngMaxDimension || view.h > pngMaxDimension) return false;
    CountingSink sink(output);
    if (patch != nullptr && !fitsInside(*patch, view.w, view.h)) return false;
    if (!sink.write(Bytes(pngSignature))) return false;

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

    if (!writeImageData(view, patch, encoding, sink)) return false;
    return writeChunk(sink, "IEND", {});
}

}  // namespace quorlin
