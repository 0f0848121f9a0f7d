#include "image/decode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <optional>

#include "image/image_source.hpp"
#include "image/source_layout.hpp"

namespace quorlin {

namespace {

struct ReadOnlyFile {
    int fd;
    ~ReadOnlyFile() {
        if (fd >= 0) ::close(fd);
    }
};

// The bytes of a whole file, read into memory of their own.
struct FileBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;

    std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

// The bytes of a regular file, read rather than mapped: a file truncated while mapped would fault
// the decoder. A file that shrinks while it is read yields what it still holds. The buffer is
// ordinary heap memory, not pixel storage, so that it takes no block the decoder's pixels want.
// Nothing when the file cannot be opened or read, or is not a regular file.
std::optional<FileBytes> readWholeFile(const std::filesystem::path& file) {
    const ReadOnlyFile opened{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat status {};
    if (opened.fd < 0 || ::fstat(opened.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
        return std::nullopt;
    }
    FileBytes read;
    const auto capacity = static_cast<std::size_t>(status.st_size);
    try {
        read.data = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    while (read.size < capacity) {
        const ssize_t got = ::read(opened.fd, read.data.get() + read.size, capacity - read.size);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        read.size += static_cast<std::size_t>(got);
    }
    return read;
}

// The checks of `decode` in their order; a `minimumLongSide` lets the codec decode smaller.
std::expected<DecodedImage, Failure> decodeSource(std::span<const std::uint8_t> bytes,
                                                  std::optional<std::int64_t> minimumLongSide) {
    const auto source = openImageSource(bytes);
    if (source == nullptr) return std::unexpected(Failure(failure_text::unreadableImage));
    if (source->imageCount() != 1) return std::unexpected(Failure(failure_text::multiFrame));
    auto decoded = minimumLongSide ? source->decodeFirstImageReduced(*minimumLongSide) : source->decodeFirstImage();
    if (!decoded) return std::unexpected(Failure(failure_text::decodingFailed));

    const bool gray = decoded->layout.model == ColorModel::monochrome;
    auto space = gray ? ColorSpace::sRGB() : ColorSpace::withIccProfile(std::move(decoded->iccProfile));
    auto raster = rasterFromSamples(decoded->layout, std::move(decoded->samples), std::move(space));
    if (!raster) return std::unexpected(raster.error());
    return DecodedImage{std::move(*raster), decoded->orientation};
}

std::expected<DecodedImage, Failure> decodeFile(const std::filesystem::path& file,
                                                std::optional<std::int64_t> minimumLongSide) {
    const auto bytes = readWholeFile(file);
    if (!bytes) return std::unexpected(Failure(failure_text::unreadableImage));
    return decodeSource(bytes->bytes(), minimumLongSide);
}

}  // namespace

std::expected<DecodedImage, Failure> decode(const std::filesystem::path& file) {
    return decodeFile(file, std::nullopt);
}

std::expected<DecodedImage, Failure> decodeBytes(std::span<const std::uint8_t> bytes) {
    return decodeSource(bytes, std::nullopt);
}

std::expected<DecodedImage, Failure> decodeReduced(const std::filesystem::path& file, std::int64_t minimumLongSide) {
    return decodeFile(file, minimumLongSide);
}

}  // namespace quorlin
