#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "image/png/png_encoder.hpp"

namespace quorlin {

// A PngByteSink for a file that starts empty, so that offsets into the sink are offsets into the
// file. The small pieces of chunk framing are gathered into larger writes; a rewrite lands in the
// gathered bytes when it can, otherwise at its offset in the file. `write` and `writeAt` write
// all of their bytes or answer false.
class BufferedFileSink final : public PngByteSink {
public:
    using Write = std::function<bool(std::span<const std::uint8_t>)>;
    using WriteAt = std::function<bool(std::uint64_t, std::span<const std::uint8_t>)>;

    BufferedFileSink(Write write, WriteAt writeAt);

    bool write(std::span<const std::uint8_t> bytes) override;
    bool canRewrite() const override { return true; }
    bool rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    // Writes what is gathered; needed once at the end.
    bool flush();

private:
    static constexpr std::size_t bufferSize = 64 * 1024;
    Write write_;
    WriteAt writeAt_;
    std::uint64_t flushed_ = 0;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace quorlin
