#include "image/png/png_file_sink.hpp"

#include <algorithm>
#include <utility>

namespace quorlin {

BufferedFileSink::BufferedFileSink(Write write, WriteAt writeAt)
    : write_(std::move(write)), writeAt_(std::move(writeAt)) {
    buffer_.reserve(bufferSize);
}

bool BufferedFileSink::write(std::span<const std::uint8_t> bytes) {
    if (buffer_.size() + bytes.size() <= bufferSize) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return true;
    }
    if (!flush() || !write_(bytes)) return false;
    flushed_ += bytes.size();
    return true;
}

bool BufferedFileSink::rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (offset >= flushed_ && offset - flushed_ <= buffer_.size() && bytes.size() <= buffer_.size() - (offset - flushed_)) {
        std::copy(bytes.begin(), bytes.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset - flushed_));
        return true;
    }
    return flush() && writeAt_(offset, bytes);
}

bool BufferedFileSink::flush() {
    if (buffer_.empty()) return true;
    const bool ok = write_(buffer_);
    if (ok) flushed_ += buffer_.size();
    buffer_.clear();
    return ok;
}

}  // namespace quorlin
