// BufferedFileSink: the PNG encoder's sink for a file.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "image/png/png_byte_sink.hpp"

namespace quorlin {

// A PngByteSink for a file: the small pieces of chunk framing are gathered into larger writes,
// the large pieces (a band's compressed bytes) pass straight through. `write` writes all of its
// bytes or answers false.
class BufferedFileSink final : public PngByteSink {
public:
    using Write = std::function<bool(std::span<const std::uint8_t>)>;

    explicit BufferedFileSink(Write write);

    bool write(std::span<const std::uint8_t> bytes) override;
    // Writes what is gathered; needed once at the end.
    bool flush();

private:
    static constexpr std::size_t bufferSize = 64 * 1024;
    Write write_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace quorlin
