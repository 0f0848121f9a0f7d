/*
 * Joins pieces in memory while they total at most 64 KiB, and passes everything on in arrival
 * order.
 */
#include "image/png/png_file_sink.hpp"

#include <utility>

namespace quorlin {

BufferedFileSink::BufferedFileSink(Write write) : write_(std::move(write)) {
    buffer_.reserve(bufferSize);
}

bool BufferedFileSink::write(std::span<const std::uint8_t> bytes) {
    if (buffer_.size() + bytes.size() <= bufferSize) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return true;
    }
    // Gathered bytes must go first to keep the order: with 65,530 held, 12 more cause two writes.
    return flush() && write_(bytes);
}

bool BufferedFileSink::flush() {
    if (buffer_.empty()) return true;
    const bool ok = write_(buffer_);
    // Emptied after a failed write too, so those bytes are not tried again.
    buffer_.clear();
    return ok;
}

}  // namespace quorlin
