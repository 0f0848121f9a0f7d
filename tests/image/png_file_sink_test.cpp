#include "image/png/png_file_sink.hpp"

#include <gtest/gtest.h>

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
        return BufferedFileSink([this](std::span<const std::uint8_t> piece) {
            if (full) return false;
            ++writes;
            bytes.insert(bytes.end(), piece.begin(), piece.end());
            return true;
        });
    }
};

// Small pieces are gathered into few writes, and the file ends up with every byte in order.
TEST(BufferedFileSink, GathersSmallWritesAndKeepsTheOrder) {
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
    ASSERT_TRUE(sink.flush());
    EXPECT_EQ(file.bytes, expected);
    EXPECT_LT(file.writes, 20u);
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
