// The PNG writer: its encoding settings, the byte sink it streams into, and its entry points.
#pragma once

// The PNG writer: the one entry point for turning an image into PNG bytes, streamed into a sink
// (png_file_sink.hpp writes a file).

#include <cstddef>
#include <memory>

#include "image/pixel_patch.hpp"
#include "image/png/png_byte_sink.hpp"
#include "image/png/png_filters.hpp"
#include "image/raster.hpp"

namespace quorlin {

// How a PNG is encoded: the band filter, the compression level and the unfiltered size of one
// band (the unit of parallel work). The defaults are the measured best trade for camera photos
// (bench/RESULTS.md): a filter per band by trial, libdeflate level 3, 2 MiB bands, and more effort
// for smooth content, where the fast levels fall furthest behind.
struct PngEncoding {
    // Makes the band filter of each encoding thread.
    std::unique_ptr<BandFilter> (*filter)() = makeTrialBandFilter;
    // libdeflate's compression level for the image data, 1 to 12.
    int level = 3;
    std::size_t bandBytes = std::size_t{2} << 20;
    // When not 0, the level of a band whose filtered bytes are at least three quarters zeros (when
    // above `level`); and the other bands of a smooth image (at least 15 % of the rows sampled,
    // one in 32, repeat 70 % of the bytes of the row above) are compressed one level above
    // `level`. Both follow from the pixels alone: an image always gives the same file.
    int smoothLevel = 6;
};

// Encodes the image as an 8-bit RGBA PNG (colour type 6, not interlaced) into `sink`: the
// signature, IHDR, iCCP with the exact profile bytes (or sRGB, perceptual, for the named sRGB
// space), IDAT chunks holding one zlib stream, IEND; nothing else. The image is filtered and
// compressed in horizontal bands on every core, one IDAT chunk per band, and the chunks reach the
// sink in order as the bands complete. False when encoding fails or the sink refuses bytes.
bool writePng(const ImageView& view, const PngEncoding& encoding, PngByteSink& sink);

// The same for the image with `patch` laid over it (when not null): the file holds the patched
// pixels, the view itself is only read. False also when the patch does not fit inside the image.
bool writePng(const ImageView& view, const PixelPatch* patch, const PngEncoding& encoding, PngByteSink& sink);

}  // namespace quorlin
