#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "image/handle.hpp"
#include "image/image_source.hpp"
#include "image/image_limits.hpp"

namespace quorlin {

namespace {

// The bytes giflib reads through the input function; on the heap so its address stays fixed.
struct GifStream {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

int readInput(GifFileType* gif, GifByteType* buffer, int size) {
    auto& stream = *static_cast<GifStream*>(gif->UserData);
    if (size <= 0) return 0;
    const auto count = std::min(static_cast<std::size_t>(size), stream.bytes.size() - stream.position);
    if (count > 0) std::memcpy(buffer, stream.bytes.data() + stream.position, count);
    stream.position += count;
    return static_cast<int>(count);
}

void closeGif(GifFileType* gif) noexcept {
    int error = 0;
    DGifCloseFile(gif, &error);
}
using GifHandle = std::unique_ptr<GifFileType, Deleter<closeGif>>;

class GifSource final : public ImageSource {
public:
    GifSource(std::unique_ptr<GifStream> stream, GifHandle gif, bool complete, const ImageLimits& limits)
        : stream_(std::move(stream)), gif_(std::move(gif)), complete_(complete), limits_(limits) {}

    // A file cut short counts the frames it started, and at least the one it was cut in; a whole
    // file without any frame counts none.
    std::int64_t imageCount() override {
        if (complete_ || gif_->Error == D_GIF_ERR_NO_IMAG_DSCR) return gif_->ImageCount;
        return std::max(gif_->ImageCount, 1);
    }

    // The first frame drawn onto the logical screen: pixels outside the frame and pixels of the
    // transparent colour are 0, 0, 0, 0; the others take their palette colour, opaque.
    std::optional<DecodedSamples> decodeFirstImage() override {
        if (!complete_ || gif_->ImageCount < 1 || gif_->SavedImages == nullptr) return std::nullopt;
        const SavedImage& frame = gif_->SavedImages[0];
        const GifImageDesc& desc = frame.ImageDesc;
        const ColorMapObject* colours = desc.ColorMap != nullptr ? desc.ColorMap : gif_->SColorMap;
        if (colours == nullptr || colours->Colors == nullptr || frame.RasterBits == nullptr || desc.Width <= 0 ||
            desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) {
            return std::nullopt;
        }
        // A screen of no size (some writers leave it out) is taken to be just large enough for the frame.
        const std::int64_t width = gif_->SWidth > 0 ? gif_->SWidth : std::int64_t{desc.Left} + desc.Width;
        const std::int64_t height = gif_->SHeight > 0 ? gif_->SHeight : std::int64_t{desc.Top} + desc.Height;
        // A few bytes of header can claim a 65535 x 65535 screen; refused before allocating.
        if (!limits_.admit(width, height)) return std::nullopt;

        GraphicsControlBlock control{};
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        if (DGifSavedExtensionToGCB(gif_.get(), 0, &control) == GIF_ERROR) control.TransparentColor = NO_TRANSPARENT_COLOR;

        DecodedSamples decoded;
        decoded.layout = SourceLayout{.width = width,
                                      .height = height,
                                      .bitsPerComponent = 8,
                                      .bitsPerPixel = 32,
                                      .bytesPerRow = width * 4,
                                      .model = ColorModel::rgb,
                                      .alphaInfo = AlphaInfo::last,
                                      .byteOrder = ByteOrder::standard};
        decoded.samples = PixelBytes(static_cast<std::size_t>(width * height * 4), 0);
        const std::int64_t right = std::min<std::int64_t>(width, std::int64_t{desc.Left} + desc.Width);
        const std::int64_t bottom = std::min<std::int64_t>(height, std::int64_t{desc.Top} + desc.Height);
        for (std::int64_t y = desc.Top; y < bottom; ++y) {
            const GifByteType* indices = frame.RasterBits + (y - desc.Top) * desc.Width;
            std::uint8_t* out = decoded.samples.data() + (y * width + desc.Left) * 4;
            for (std::int64_t x = desc.Left; x < right; ++x, out += 4) {
                const int index = indices[x - desc.Left];
                if (index == control.TransparentColor) continue;
                // An index past the end of the palette (a writer's slip) shows as opaque black.
                if (index < colours->ColorCount) {
                    const GifColorType& colour = colours->Colors[index];
                    out[0] = colour.Red, out[1] = colour.Green, out[2] = colour.Blue;
                }
                out[3] = 255;
            }
        }
        return decoded;
    }

private:
    std::unique_ptr<GifStream> stream_;
    GifHandle gif_;
    bool complete_;
    ImageLimits limits_;
};

}  // namespace

std::unique_ptr<ImageSource> openGifSource(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
    auto stream = std::make_unique<GifStream>(GifStream{bytes, 0});
    int error = 0;
    GifHandle gif(DGifOpen(stream.get(), readInput, &error));
    if (gif == nullptr) return nullptr;
    // A screen beyond the limits is refused before its frames are read into memory.
    if (gif->SWidth > 0 && gif->SHeight > 0 && !limits.admit(gif->SWidth, gif->SHeight)) return nullptr;
    // Reading every frame is the only way giflib counts them; logos are small.
    const bool complete = DGifSlurp(gif.get()) == GIF_OK;
    return std::make_unique<GifSource>(std::move(stream), std::move(gif), complete, limits);
}

}  // namespace quorlin
