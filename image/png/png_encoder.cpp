#include "image/png/png_encoder.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "image/png/png_format.hpp"
#include "image/png/zlib_bands.hpp"

namespace quorlin {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::string_view iccProfileName = "ICC Profile";
constexpr int iccProfileCompressionLevel = 9;

Bytes bytesOf(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// Emits one chunk (length, type, data given in pieces, CRC) into `sink`.
bool writeChunk(PngByteSink& sink, std::string_view type, std::initializer_list<Bytes> pieces) {
    std::uint64_t length = 0;
    for (const Bytes piece : pieces) length += piece.size();
    if (length > pngMaxChunkLength) return false;
    const auto typeBytes = bytesOf(type);
    std::uint32_t crc = updateCrc32(0, typeBytes);
    for (const Bytes piece : pieces) crc = updateCrc32(crc, piece);
    const auto lengthBytes = bigEndianBytes(static_cast<std::uint32_t>(length));
    const auto crcBytes = bigEndianBytes(crc);
    if (!sink.write(Bytes(lengthBytes)) || !sink.write(typeBytes)) return false;
    for (const Bytes piece : pieces) {
        if (!piece.empty() && !sink.write(piece)) return false;
    }
    return sink.write(Bytes(crcBytes));
}

// The iCCP chunk data: the profile name, its terminator, compression method 0 (zlib) and the
// zlib-compressed profile bytes.
std::optional<std::vector<std::uint8_t>> iccpData(Bytes profile) {
    const DeflateCompressor compressor = makeDeflateCompressor(iccProfileCompressionLevel);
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

// Smooth content: libdeflate's fast greedy levels fall furthest behind zlib's lazy matching (what
// other PNG writers use) on it, and more effort costs least there; a photo with large smooth areas
// ends up with a PNG far larger than theirs (bench/RESULTS.md). A filtered band is smooth when at
// least this share of its bytes are zeros.
constexpr double smoothBandZeros = 0.75;
// An image is smooth when at least `smoothImageRowShare` of the rows sampled, one in every
// `smoothSampleStep`, repeat at least `smoothRowRepeats` of the bytes of the row above. The rows
// sampled lie 5 rows into an 8-row block of a JPEG (13, 45, 77, ...): at the block edges
// neighbouring rows differ much more.
constexpr std::size_t smoothSampleStep = 32;
constexpr std::size_t smoothSampleFirst = 13;
constexpr double smoothRowRepeats = 0.7;
constexpr double smoothImageRowShare = 0.15;

// Whether the image, patch laid over, is smooth as above.
bool mostlySmooth(const ImageView& view, const PixelPatch* patch) {
    const auto rowBytes = static_cast<std::size_t>(view.w) * 4;
    const auto height = static_cast<std::size_t>(view.h);
    std::vector<std::uint8_t> composed;
    std::size_t sampled = 0, smooth = 0;
    for (std::size_t y = smoothSampleFirst; y < height; y += smoothSampleStep) {
        const Bytes pair = patch == nullptr
                               ? view.pixels.subspan((y - 1) * rowBytes, 2 * rowBytes)
                               : patchedRows(view, *patch, static_cast<std::int64_t>(y - 1), 2, composed);
        std::size_t same = 0;
        for (std::size_t i = 0; i < rowBytes; ++i) same += pair[i] == pair[rowBytes + i] ? 1 : 0;
        sampled += 1;
        smooth += static_cast<double>(same) >= smoothRowRepeats * static_cast<double>(rowBytes) ? 1 : 0;
    }
    return sampled > 0 && static_cast<double>(smooth) >= smoothImageRowShare * static_cast<double>(sampled);
}

// The levels of an image's bands: `smooth` for a band whose filtered bytes are mostly zeros,
// `other` for the rest.
struct BandLevels {
    int other = 3;
    int smooth = 3;
};

BandLevels bandLevels(const ImageView& view, const PixelPatch* patch, const PngEncoding& encoding) noexcept {
    if (encoding.smoothLevel == 0) return {encoding.level, encoding.level};
    constexpr int highestLevel = 12;
    try {
        const int other = mostlySmooth(view, patch) ? std::min(encoding.level + 1, highestLevel) : encoding.level;
        return {other, std::max(other, std::min(encoding.smoothLevel, highestLevel))};
    } catch (...) {
        return {encoding.level, encoding.level};  // No memory for a patched row: no extra effort.
    }
}

bool mostlyZeros(std::span<const std::uint8_t> filtered) {
    std::size_t zeros = 0;
    for (const std::uint8_t byte : filtered) zeros += byte == 0 ? 1 : 0;
    return static_cast<double>(zeros) >= smoothBandZeros * static_cast<double>(filtered.size());
}

// How the image divides into horizontal bands of whole rows.
struct BandLayout {
    std::size_t rowBytes = 0;
    std::size_t rowsPerBand = 0;
    std::size_t height = 0;
    std::size_t bandCount = 0;

    BandLayout(const ImageView& view, std::size_t bandBytes)
        : rowBytes(static_cast<std::size_t>(view.w) * 4),
          rowsPerBand(std::max<std::size_t>(1, bandBytes / rowBytes)),
          height(static_cast<std::size_t>(view.h)),
          bandCount((height + rowsPerBand - 1) / rowsPerBand) {}
};

// The filter and compressors one thread uses band after band, each made on first use.
struct BandWorker {
    std::unique_ptr<BandFilter> filter;
    std::optional<BandDeflater> deflater;
    std::optional<BandDeflater> smoothDeflater;
    std::vector<std::uint8_t> filtered;
    std::vector<std::uint8_t> composed;
};

// Filters and compresses one band into its own buffer, so that no filtered copy of the whole
// image is ever held. Nothing when memory runs out or the compressor fails.
std::optional<DeflatedBand> compressBand(const ImageView& view, const PixelPatch* patch, const PngEncoding& encoding,
                                         const BandLevels& levels, const BandLayout& layout, std::size_t band,
                                         BandWorker& worker) noexcept {
    const std::size_t firstRow = band * layout.rowsPerBand;
    const std::size_t rows = std::min(layout.rowsPerBand, layout.height - firstRow);
    try {
        worker.filtered.resize(rows * (layout.rowBytes + 1));
        // The band's rows and the row above it, with the patch laid over them where it reaches.
        const std::size_t above = firstRow == 0 ? 0 : 1;
        const Bytes rowsRead =
            patch == nullptr
                ? view.pixels.subspan((firstRow - above) * layout.rowBytes, (rows + above) * layout.rowBytes)
                : patchedRows(view, *patch, static_cast<std::int64_t>(firstRow - above),
                              static_cast<std::int64_t>(rows + above), worker.composed);
        const Bytes prior = rowsRead.first(above * layout.rowBytes);
        const Bytes source = rowsRead.subspan(above * layout.rowBytes);
        if (!worker.filter) worker.filter = encoding.filter();
        if (!worker.filter) return std::nullopt;
        worker.filter->filter(source, view.w, prior, worker.filtered);
        const bool last = band + 1 == layout.bandCount;
        if (levels.smooth != levels.other && mostlyZeros(worker.filtered)) {
            if (!worker.smoothDeflater) worker.smoothDeflater.emplace(levels.smooth);
            return worker.smoothDeflater->deflate(worker.filtered, last);
        }
        if (!worker.deflater) worker.deflater.emplace(levels.other);
        return worker.deflater->deflate(worker.filtered, last);
    } catch (...) {
        return std::nullopt;  // Out of memory: reported as a failed band.
    }
}

// Compresses every band on a pool of threads (one per core, at most one per band) and hands the
// results out in band order. Destroying the pool stops the workers after the band in hand and
// joins them, whatever ended the caller's loop early.
class BandPool {
public:
    BandPool(const ImageView& view, const PixelPatch* patch, const PngEncoding& encoding, const BandLevels& levels,
             const BandLayout& layout)
        : view_(view), patch_(patch), encoding_(encoding), levels_(levels), layout_(layout), results_(layout.bandCount),
          ready_(layout.bandCount, 0) {
        const std::size_t threadCount =
            std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), layout.bandCount);
        if (threadCount > 1) {
            try {
                for (std::size_t i = 0; i < threadCount; ++i) workers_.emplace_back([this] { work(); });
            } catch (...) {
                // Threads that did start still take every band; with none, this thread does the work.
            }
        }
        if (workers_.empty()) work();
    }
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;
    ~BandPool() { stop_.store(true); }

    // Waits for band `band` and takes its result; nothing when it failed.
    std::optional<DeflatedBand> take(std::size_t band) {
        std::unique_lock lock(mutex_);
        bandDone_.wait(lock, [&] { return ready_[band] != 0; });
        return std::move(results_[band]);
    }

private:
    void work() noexcept {
        BandWorker worker;
        for (;;) {
            const std::size_t band = nextBand_.fetch_add(1);
            if (band >= layout_.bandCount || stop_.load()) return;
            std::optional<DeflatedBand> result = compressBand(view_, patch_, encoding_, levels_, layout_, band, worker);
            {
                const std::lock_guard lock(mutex_);
                results_[band] = std::move(result);
                ready_[band] = 1;
            }
            bandDone_.notify_all();
        }
    }

    const ImageView& view_;
    const PixelPatch* patch_;
    const PngEncoding& encoding_;
    const BandLevels levels_;
    const BandLayout& layout_;
    std::vector<std::optional<DeflatedBand>> results_;
    std::vector<char> ready_;
    std::mutex mutex_;
    std::condition_variable bandDone_;
    std::atomic<std::size_t> nextBand_{0};
    std::atomic<bool> stop_{false};
    // Last, so that the threads are joined before anything they use goes.
    std::vector<std::jthread> workers_;
};

// Joins the compressed bands into one zlib stream, each band in an IDAT chunk of its own (the
// first after the stream's header, the last before its Adler-32), so that a reader finds every
// band where its chunk begins and can inflate the bands side by side (band_inflate.hpp).
class ImageDataWriter {
public:
    explicit ImageDataWriter(PngByteSink& sink) : sink_(sink) {}

    bool append(const DeflatedBand& band, bool first, bool last) {
        adler_ = first ? band.adler : combineAdler(adler_, band.adler, band.rawSize);
        const auto trailer = zlibStreamTrailer(adler_);
        const Bytes header = first ? Bytes(zlibStreamHeader()) : Bytes();
        const Bytes end = last ? Bytes(trailer) : Bytes();
        return writeChunk(sink_, png_chunk::idat, {header, Bytes(band.bytes), end});
    }

private:
    PngByteSink& sink_;
    std::uint32_t adler_ = 1;
};

// Filters and compresses the image in bands on every core and hands the IDAT chunks to `sink` in
// order as the bands complete.
bool writeImageData(const ImageView& view, const PixelPatch* patch, const PngEncoding& encoding, PngByteSink& sink) {
    const BandLayout layout(view, encoding.bandBytes);
    const BandLevels levels = bandLevels(view, patch, encoding);
    BandPool pool(view, patch, encoding, levels, layout);
    ImageDataWriter output(sink);
    for (std::size_t band = 0; band < layout.bandCount; ++band) {
        const std::optional<DeflatedBand> result = pool.take(band);
        if (!result || !output.append(*result, band == 0, band + 1 == layout.bandCount)) return false;
    }
    return true;
}

bool writeHeader(const ImageView& view, PngByteSink& sink) {
    std::array<std::uint8_t, 13> header{};
    const auto width = bigEndianBytes(static_cast<std::uint32_t>(view.w));
    const auto height = bigEndianBytes(static_cast<std::uint32_t>(view.h));
    std::copy(width.begin(), width.end(), header.begin());
    std::copy(height.begin(), height.end(), header.begin() + 4);
    header[8] = 8;   // bits per channel
    header[9] = 6;   // colour type: RGB with alpha
    header[10] = 0;  // compression: zlib
    header[11] = 0;  // filtering: adaptive, five row filters
    header[12] = 0;  // not interlaced
    return writeChunk(sink, png_chunk::ihdr, {Bytes(header)});
}

bool writeColorSpace(const ImageView& view, PngByteSink& sink) {
    if (view.space->isSRGB()) {
        constexpr std::array<std::uint8_t, 1> perceptual = {0};
        return writeChunk(sink, png_chunk::srgb, {Bytes(perceptual)});
    }
    const auto iccp = iccpData(view.space->iccProfile());
    return iccp && writeChunk(sink, png_chunk::iccp, {Bytes(*iccp)});
}

}  // namespace

bool writePng(const ImageView& view, const PngEncoding& encoding, PngByteSink& sink) {
    return writePng(view, nullptr, encoding, sink);
}

bool writePng(const ImageView& view, const PixelPatch* patch, const PngEncoding& encoding, PngByteSink& sink) {
    if (view.w > pngMaxDimension || view.h > pngMaxDimension) return false;
    if (patch != nullptr && !fitsInside(*patch, view.w, view.h)) return false;
    return sink.write(Bytes(pngSignature)) && writeHeader(view, sink) && writeColorSpace(view, sink) &&
           writeImageData(view, patch, encoding, sink) && writeChunk(sink, png_chunk::iend, {});
}

}  // namespace quorlin
