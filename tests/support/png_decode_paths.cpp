/*
 * Opens a PNG source whose pixels come from one chosen decoder. The product's source is opened
 * first, and unless the path is automatic a wrapper passes imageCount on to it while
 * decodeFirstImage calls the fast path or libpng directly on the same bytes.
 */
#include "support/png_decode_paths.hpp"

#include "image/png/png_reader.hpp"

namespace quorlin::test_support {

namespace {

// The product's source for everything but the pixels, which come from one decoder alone.
class OnePathSource final : public ImageSource {
public:
    OnePathSource(std::span<const std::uint8_t> bytes, std::unique_ptr<ImageSource> source, PngDecodePath path)
        : bytes_(bytes), source_(std::move(source)), path_(path) {}

    std::int64_t imageCount() override { return source_->imageCount(); }

    std::optional<DecodedSamples> decodeFirstImage() override {
        const auto limits = ImageLimits::ofThisProcess();
        // The chosen decoder's result is returned as it is, with no fallback to the other.
        return path_ == PngDecodePath::fastPathOnly ? decodePngFastPath(bytes_, limits)
                                                    : decodePngWithLibpng(bytes_, limits);
    }

private:
    // A view, so the caller's bytes must outlive the source.
    std::span<const std::uint8_t> bytes_;
    std::unique_ptr<ImageSource> source_;
    PngDecodePath path_;
};

}  // namespace

std::unique_ptr<ImageSource> openPngSource(std::span<const std::uint8_t> bytes, PngDecodePath path) {
    auto source = quorlin::openPngSource(bytes, ImageLimits::ofThisProcess());
    if (source == nullptr || path == PngDecodePath::automatic) return source;
    return std::make_unique<OnePathSource>(bytes, std::move(source), path);
}

}  // namespace quorlin::test_support
