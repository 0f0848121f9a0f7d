#include "image/png/png_fast_path.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "image/png/band_inflate.hpp"
#include "image/png/png_filters.hpp"
#include "image/png/png_format.hpp"

namespace quorlin {

namespace {

// The run of IDAT chunks the image data lies in: the non-empty chunks' data in order, their total
// size and the offset of the first chunk after the run.
struct ImageDataRun {
    std::vector<std::span<const std::uint8_t>> parts;
    std::size_t streamBytes = 0;
    std::size_t end = 0;
};

// The run of IDAT chunks that starts at `firstIdat`, every chunk checked against its CRC and
// `longestChunk`; nothing when a chunk does not fit or fails a check, or the run holds no data.
std::optional<ImageDataRun> imageDataRun(std::span<const std::uint8_t> file, std::size_t firstIdat,
                                         std::size_t longestChunk) {
    ImageDataRun run;
    std::size_t offset = firstIdat;
    while (file.size() - offset >= 12 && isChunkType(file.subspan(offset + 4, 4), png_chunk::idat)) {
        const auto chunk = chunkAt(file, offset);
        if (!chunk || chunk->data.size() > longestChunk || !chunk->crcMatches()) return std::nullopt;
        if (!chunk->data.empty()) run.parts.push_back(chunk->data);
        run.streamBytes += chunk->data.size();
        offset = chunk->end();
    }
    if (offset == firstIdat || run.parts.empty()) return std::nullopt;
    run.end = offset;
    return run;
}

// Inflates the run's zlib stream in one call to exactly fill `filtered`: a single chunk where it
// lies, several joined first, in pixel storage so that the large buffer is reused from photo to
// photo rather than faulted in afresh. False when memory runs out or the stream is not exactly
// that long or is damaged.
bool inflateInOnePiece(const ImageDataRun& run, std::span<std::uint8_t> filtered) {
    PixelBytes joined;
    std::span<const std::uint8_t> stream = run.parts.front();
    if (run.parts.size() > 1) {
        try {
            joined = PixelBytes(run.streamBytes);
        } catch (const std::bad_alloc&) {
            return false;
        }
        std::size_t at = 0;
        for (const auto part : run.parts) {
            std::memcpy(joined.data() + at, part.data(), part.size());
            at += part.size();
        }
        stream = joined;
    }
    const DeflateDecompressor decompressor = makeDeflateDecompressor();
    if (decompressor == nullptr) return false;
    // Without an actual-size pointer the stream must fill the output exactly.
    const libdeflate_result inflated = libdeflate_zlib_decompress(decompressor.get(), stream.data(), stream.size(),
                                                                  filtered.data(), filtered.size(), nullptr);
    return inflated == LIBDEFLATE_SUCCESS;
}

}  // namespace

std::optional<PixelBytes> decodePngImageData(std::span<const std::uint8_t> file, std::size_t firstIdat,
                                             std::int64_t width, std::int64_t height, int channels,
                                             std::size_t longestChunk, std::size_t& afterImageData) {
    if ((channels != 3 && channels != 4) || width <= 0 || height <= 0 || firstIdat > file.size()) return std::nullopt;
    const auto run = imageDataRun(file, firstIdat, longestChunk);
    if (!run) return std::nullopt;
    afterImageData = run->end;

    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    const std::size_t filteredBytes = h * (1 + w * static_cast<std::size_t>(channels));
    const std::size_t pixelBytes = h * w * 4;
    // RGBA rows grow by one byte per row when filtered, so the filtered image starts where the
    // pixels start; RGB rows shrink, so the filtered image sits at the end of the buffer.
    const std::size_t bufferBytes = std::max(filteredBytes, pixelBytes);
    const std::size_t filteredOffset = bufferBytes - filteredBytes;
    PixelBytes buffer;
    try {
        buffer = PixelBytes(bufferBytes);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    const std::span<std::uint8_t> filtered(buffer.data() + filteredOffset, filteredBytes);

    // Bands written in chunks of their own are inflated side by side, and the rows unfiltered in
    // order as the bands before them are done; any other stream, and one whose bands do not prove
    // whole, is inflated in one piece and then unfiltered.
    const std::size_t filteredRowBytes = 1 + w * static_cast<std::size_t>(channels);
    std::size_t rowsUnfiltered = 0;
    const auto unfilterInflatedRows = [&](std::size_t inflatedBytes) {
        const std::size_t rows = inflatedBytes / filteredRowBytes;
        if (rows > rowsUnfiltered && !unfilterRows(buffer.data(), filteredOffset, w, rowsUnfiltered, rows, channels)) {
            return false;
        }
        rowsUnfiltered = std::max(rowsUnfiltered, rows);
        return true;
    };
    if (run->parts.size() == 1 || !inflateBands(run->parts, filtered, unfilterInflatedRows)) {
        if (!inflateInOnePiece(*run, filtered)) return std::nullopt;
        if (!unfilterRows(buffer.data(), filteredOffset, w, 0, h, channels)) return std::nullopt;
    }

    buffer.resize(pixelBytes);
    return buffer;
}

bool imageDataHoldsRows(std::span<const std::uint8_t> file, std::size_t firstIdat, std::int64_t width,
                        std::int64_t height, std::size_t longestChunk, const ExpectedRows& expected,
                        std::size_t& afterImageData) {
    if (width <= 0 || height <= 0 || firstIdat > file.size()) return false;
    const auto run = imageDataRun(file, firstIdat, longestChunk);
    if (!run || run->parts.size() < 2) return false;
    afterImageData = run->end;

    const auto w = static_cast<std::size_t>(width);
    const std::size_t filteredRowBytes = 1 + w * 4;
    const std::size_t rowBytes = w * 4;
    const auto bandHoldsRows = [&](std::size_t offset, std::span<std::uint8_t> band) {
        if (offset % filteredRowBytes != 0 || band.size() % filteredRowBytes != 0) return false;
        const std::size_t first = offset / filteredRowBytes;
        const std::size_t rows = band.size() / filteredRowBytes;
        const std::size_t above = first == 0 ? 0 : 1;
        std::vector<std::uint8_t> scratch;
        const auto wanted =
            expected(static_cast<std::int64_t>(first - above), static_cast<std::int64_t>(rows + above), scratch);
        if (wanted.size() != (rows + above) * rowBytes) return false;
        return unfilterBand(band.data(), w, rows, wanted.first(above * rowBytes)) &&
               std::memcmp(band.data(), wanted.data() + above * rowBytes, rows * rowBytes) == 0;
    };
    return inflateBandsApart(run->parts, static_cast<std::size_t>(height) * filteredRowBytes, bandHoldsRows);
}

}  // namespace quorlin
