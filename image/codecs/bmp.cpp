#include "image/codecs/image_source.hpp"

namespace quorlin {

std::unique_ptr<ImageSource> openBmpSource(std::span<const std::uint8_t> bytes) {
    (void)bytes;
    return nullptr;
}

}  // namespace quorlin
