// The interface through which the PNG writer hands over a file's bytes, in order.
#pragma once

#include <cstdint>
#include <span>

namespace quorlin {

// Where the encoder puts the PNG file's bytes, in order. `write` answers false to stop encoding.
class PngByteSink {
public:
    virtual ~PngByteSink() = default;
    virtual bool write(std::span<const std::uint8_t> bytes) = 0;
};

}  // namespace quorlin
