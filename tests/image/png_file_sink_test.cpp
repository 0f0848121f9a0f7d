#include "image/png/png_file_sink.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quorlin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A file as the sink's callbacks see it, with a write that can be made to fail.
struct FakeFile {
    Bytes bytes;
    std::size_t writes = 0;
    bool full = false;
    BufferedFileSink sink() {
        return BufferedFileSink(
            [this](std::span<const std::uint8_t> piece) {
                if (full) return false;
                ++writes;
                bytes.insert(bytes.end(), piece.begin(), piece.end());
                return true;
            },
            [this](std::uint64_t offset, std::span<const std::uint8_t> piece) {
                if (offset + piece.size() > bytes.size()) return false;
                std::copy(piece.begin(), piece.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
                return true;
            });
    }
};

// Small pieces are gathered into few writes; rewrites land whether their bytes are still gathered
// or already in the file, and the file ends up as if every byte had been written in place.
TEST(BufferedFileSink, GathersWritesAndRewritesWhereverTheBytesAre) {
    FakeFile file;
    Bytes expected;
    auto sink = file.sink();
    for (std::size_t i = 0; i < 5000; ++i) {
        const Bytes piece(i % 37 + 1, static_cast<std::uint8_t>(i));
        ASSERT_TRUE(sink.write(piece));
        expected.insert(expected.end(), piece.begin(), piece.end());
    }
    const Bytes large(200'000, 0x5A);
    ASSERT_TRUE(sink.write(large));
    expected.insert(expected.end(), large.begin(), large.end());
    const Bytes tail(10, 0x11);
    ASSERT_TRUE(sink.write(tail));
    expected.insert(expected.end(), tail.begin(), tail.end());

    const Bytes marker = {1, 2, 3, 4};
    for (const std::size_t offset : {std::size_t{0}, std::size_t{70'000}, expected.size() - 4, expected.size() - 12}) {
        SCOPED_TRACE(offset);
        ASSERT_TRUE(sink.rewrite(offset, marker));
        std::copy(marker.begin(), marker.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    ASSERT_TRUE(sink.flush());
    EXPECT_EQ(file.bytes, expected);
    EXPECT_LT(file.writes, 20u);
    EXPECT_FALSE(sink.rewrite(expected.size() - 2, marker));  // past the end
}

TEST(BufferedFileSink, AFailedWriteFailsTheSink) {
    FakeFile file;
    auto sink = file.sink();
    ASSERT_TRUE(sink.write(Bytes(100, 1)));
    file.full = true;
    EXPECT_FALSE(sink.write(Bytes(100'000, 2)));
    FakeFile other;
    auto gathered = other.sink();
    ASSERT_TRUE(gathered.write(Bytes(10, 1)));
    other.full = true;
    EXPECT_FALSE(gathered.flush());
}

}  // namespace
}  // namespace quorlin
