#include "image/orientation.hpp"

#include <algorithm>
#include <cstring>

namespace quorlin {

namespace {

// Where input pixel (x, y) of a w x h image lands, as a step from the destination of (0, 0):
// the destination of (x, y) is origin + x * columnStep + y * rowStep, in pixels of the output.
struct PixelMove {
    std::int64_t origin, columnStep, rowStep;
};

PixelMove pixelMove(std::int64_t orientation, std::int64_t w, std::int64_t h) {
    // Output width for each case: w for 2 to 4, h for 5 to 8.
    switch (orientation) {
        case 2: return {w - 1, -1, w};                    // (w-1-x, y)
        case 3: return {(h - 1) * w + (w - 1), -1, -w};   // (w-1-x, h-1-y)
        case 4: return {(h - 1) * w, 1, -w};              // (x, h-1-y)
        case 5: return {0, h, 1};                         // (y, x)
        case 6: return {h - 1, h, -1};                    // (h-1-y, x)
        case 7: return {(w - 1) * h + (h - 1), -h, -1};   // (h-1-y, w-1-x)
        default: return {(w - 1) * h, -h, 1};             // 8: (y, w-1-x)
    }
}

}  // namespace

bool movesPixels(std::int64_t orientation) noexcept { return orientation >= 2 && orientation <= 8; }

bool swapsSides(std::int64_t orientation) noexcept { return orientation >= 5 && orientation <= 8; }

void placeOrientedRows(const std::uint8_t* rows, std::int64_t firstRow, std::int64_t count, std::int64_t w,
                       std::int64_t h, std::int64_t orientation, std::uint8_t* out) noexcept {
    const PixelMove move = pixelMove(orientation, w, h);
    if (swapsSides(orientation)) {
        // A quarter turn puts the rows side by side in every output row: column by column, the
        // `count` pixels of a column land next to one another.
        for (std::int64_t x = 0; x < w; ++x) {
            for (std::int64_t i = 0; i < count; ++i) {
                const std::int64_t target = move.origin + (firstRow + i) * move.rowStep + x * move.columnStep;
                std::memcpy(out + target * 4, rows + (i * w + x) * 4, 4);
            }
        }
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        std::int64_t target = move.origin + (firstRow + i) * move.rowStep;
        const std::uint8_t* pixel = rows + i * w * 4;
        for (std::int64_t x = 0; x < w; ++x, target += move.columnStep, pixel += 4) {
            std::memcpy(out + target * 4, pixel, 4);
        }
    }
}

Raster oriented(const Raster& raster, std::int64_t orientation) {
    if (!movesPixels(orientation)) return raster;
    const std::int64_t w = raster.w;
    const std::int64_t h = raster.h;
    const bool quarterTurn = orientation >= 5;
    PixelBytes out(raster.pixels.size());
    const PixelMove move = pixelMove(orientation, w, h);
    const std::uint8_t* in = raster.pixels.data();
    std::uint8_t* dst = out.data();
    // A quarter turn writes each input row down an output column; walking the image in square
    // tiles keeps both the rows read and the columns written in cache.
    constexpr std::int64_t tile = 64;
    for (std::int64_t y0 = 0; y0 < h; y0 += tile) {
        const std::int64_t y1 = std::min(h, y0 + tile);
        for (std::int64_t x0 = 0; x0 < w; x0 += tile) {
            const std::int64_t x1 = std::min(w, x0 + tile);
            for (std::int64_t y = y0; y < y1; ++y) {
                std::int64_t target = move.origin + y * move.rowStep + x0 * move.columnStep;
                const std::uint8_t* row = in + (y * w + x0) * 4;
                for (std::int64_t x = x0; x < x1; ++x, target += move.columnStep, row += 4) {
                    std::memcpy(dst + target * 4, row, 4);
                }
            }
        }
    }
    return Raster{quarterTurn ? h : w, quarterTurn ? w : h, std::move(out), raster.space};
}

Raster oriented(Raster&& raster, std::int64_t orientation) {
    if (!movesPixels(orientation)) return std::move(raster);
    // Taken over so that the source's pixels are released as soon as the turned copy exists, not
    // whenever the caller's moved-from raster goes.
    const Raster source = std::move(raster);
    return oriented(source, orientation);
}

}  // namespace quorlin
