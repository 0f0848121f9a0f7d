/*
 * Opens a WebP held in memory and decodes its first image to 8-bit RGBA samples, with colour
 * profile and orientation attached. Opening only parses the container; pixels are decoded on
 * request, by one path for stills and another for animations. Both paths check the claimed size
 * against the limits before allocating pixel memory, and both report failure as an empty optional.
 * The input bytes are borrowed throughout, so the caller must keep them alive as long as the
 * source.
 */
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>

#include "image/handle.hpp"
#include "image/icc_profile_check.hpp"
#include "image/image_source.hpp"
#include "image/exif_orientation.hpp"
#include "image/image_limits.hpp"

namespace quorlin {

namespace {

using DemuxHandle = std::unique_ptr<WebPDemuxer, Deleter<WebPDemuxDelete>>;

// A chunk's payload, copied out; empty when the file has no such chunk.
std::vector<std::uint8_t> chunk(WebPDemuxer* demux, const char fourcc[4]) {
    // Zero-initialised so that the release below is harmless even when the lookup finds nothing.
    WebPChunkIterator iterator{};
    std::vector<std::uint8_t> payload;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &iterator)) {
        // The iterator points into the file's own bytes, hence the copy.
        payload.assign(iterator.chunk.bytes, iterator.chunk.bytes + iterator.chunk.size);
    }
    WebPDemuxReleaseChunkIterator(&iterator);
    return payload;
}

class WebpSource final : public ImageSource {
public:
    WebpSource(std::span<const std::uint8_t> bytes, DemuxHandle demux, bool complete, const ImageLimits& limits)
        : bytes_(bytes), demux_(std::move(demux)), complete_(complete), limits_(limits) {}

    std::int64_t imageCount() override {
        const auto flags = WebPDemuxGetI(demux_.get(), WEBP_FF_FORMAT_FLAGS);
        if ((flags & ANIMATION_FLAG) == 0) return 1;
        // For a file cut short this counts just the frames parsed so far.
        return WebPDemuxGetI(demux_.get(), WEBP_FF_FRAME_COUNT);
    }

    std::optional<DecodedSamples> decodeFirstImage() override {
        // A file cut short still opens (its header is whole); its pixels then fail to decode here.
        if (!complete_) return std::nullopt;
        const auto flags = WebPDemuxGetI(demux_.get(), WEBP_FF_FORMAT_FLAGS);
        auto decoded = (flags & ANIMATION_FLAG) != 0 ? decodeAnimationCanvas() : decodeStill();
        if (!decoded) return std::nullopt;
        if ((flags & ICCP_FLAG) != 0) {
            decoded->iccProfile = chunk(demux_.get(), "ICCP");
            // A profile that fails the check is dropped without failing the decode; the pixels are
            // still returned.
            if (!isUsableRgbProfile(decoded->iccProfile)) decoded->iccProfile.clear();
        }
        if ((flags & EXIF_FLAG) != 0) decoded->orientation = exifOrientation(chunk(demux_.get(), "EXIF"));
        return decoded;
    }

private:
    static DecodedSamples rgbaSamples(int width, int height) {
        DecodedSamples decoded;
        decoded.layout = SourceLayout{.width = width,
                                      .height = height,
                                      .bitsPerComponent = 8,
                                      .bitsPerPixel = 32,
                                      .bytesPerRow = std::int64_t{width} * 4,
                                      .model = ColorModel::rgb,
                                      .alphaInfo = AlphaInfo::last,
                                      .byteOrder = ByteOrder::standard};
        // Widened before multiplying so the product isn't computed in int: 3 x 2 pixels give 3 * 2
        // * 4 = 24 bytes, two rows of 12.
        decoded.samples = PixelBytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        return decoded;
    }

    // Straight RGBA; a file without alpha comes out with A = 255 everywhere, which is what it means.
    std::optional<DecodedSamples> decodeStill() {
        int width = 0;
        int height = 0;
        // Reads the size from the header alone, so an oversized image is refused before its buffer
        // is allocated.
        if (!WebPGetInfo(bytes_.data(), bytes_.size(), &width, &height) || !limits_.admit(width, height)) {
            return std::nullopt;
        }
        auto decoded = rgbaSamples(width, height);
        // The stride must match the bytesPerRow set in rgbaSamples: rows are packed with no
        // padding.
        if (WebPDecodeRGBAInto(bytes_.data(), bytes_.size(), decoded.samples.data(), decoded.samples.size(),
                               width * 4) == nullptr) {
            return std::nullopt;
        }
        return decoded;
    }

    // An animation of one frame: its first frame composed onto the canvas.
    std::optional<DecodedSamples> decodeAnimationCanvas() {
        // The animation decoder allocates its canvases as soon as it is made; their size is the
        // header's to claim, so it is checked first.
        if (!limits_.admit(WebPDemuxGetI(demux_.get(), WEBP_FF_CANVAS_WIDTH),
                               WebPDemuxGetI(demux_.get(), WEBP_FF_CANVAS_HEIGHT))) {
            return std::nullopt;
        }
        WebPAnimDecoderOptions options{};
        // Must run before the fields are set, since it overwrites the whole struct with defaults.
        if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
        options.color_mode = MODE_RGBA;
        options.use_threads = 0;
        const WebPData data{bytes_.data(), bytes_.size()};
        const std::unique_ptr<WebPAnimDecoder, Deleter<WebPAnimDecoderDelete>> decoder(
            WebPAnimDecoderNew(&data, &options));
        if (decoder == nullptr) return std::nullopt;
        WebPAnimInfo info{};
        // The decoder's own canvas size is what sizes the copy below, so it has to pass the limits
        // too.
        if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || !limits_.admit(info.canvas_width, info.canvas_height)) {
            return std::nullopt;
        }
        std::uint8_t* canvas = nullptr;
        int timestamp = 0;
        // The canvas belongs to the decoder and dies with it, so it is copied out before
        // returning. The timestamp is a required output that goes unused.
        if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || canvas == nullptr) return std::nullopt;
        auto decoded = rgbaSamples(static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height));
        std::copy(canvas, canvas + decoded.samples.size(), decoded.samples.begin());
        return decoded;
    }

    std::span<const std::uint8_t> bytes_;
    // Refers to the memory behind bytes_ rather than holding a copy.
    DemuxHandle demux_;
    bool complete_;
    ImageLimits limits_;
};

}  // namespace

std::unique_ptr<ImageSource> openWebpSource(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
    const WebPData data{bytes.data(), bytes.size()};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    DemuxHandle demux(WebPDemuxPartial(&data, &state));
    // Null means the data isn't WebP or ends before its header is whole. A file with a parsed
    // header but missing data passes, and is marked incomplete by the state test below.
    if (demux == nullptr || state == WEBP_DEMUX_PARSE_ERROR || state == WEBP_DEMUX_PARSING_HEADER) return nullptr;
    return std::make_unique<WebpSource>(bytes, std::move(demux), state == WEBP_DEMUX_DONE, limits);
}

}  // namespace quorlin
