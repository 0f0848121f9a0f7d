#include "image/pixel_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "image/pixel_bytes.hpp"

namespace quorlin {
namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

class PixelPoolTest : public ::testing::Test {
protected:
    void SetUp() override { pixel_pool::trim(); }
    void TearDown() override { pixel_pool::trim(); }
};

TEST_F(PixelPoolTest, ReleasedBlockIsReusedForRequestsItCanHold) {
    void* first = pixel_pool::acquire(10 * mib);
    std::memset(first, 0xAB, 10 * mib);
    pixel_pool::release(first);
    EXPECT_GE(pixel_pool::keptBytes(), 10 * mib);

    for (const std::size_t bytes : {10 * mib, 9 * mib, pixel_pool::poolThreshold}) {
        SCOPED_TRACE(bytes);
        void* again = pixel_pool::acquire(bytes);
        EXPECT_EQ(again, first);
        EXPECT_EQ(pixel_pool::keptBytes(), 0u);
        pixel_pool::release(again);
    }
}

TEST_F(PixelPoolTest, BlocksAreWritableWholeAndDistinctWhileHeld) {
    std::vector<std::pair<std::uint8_t*, std::size_t>> held;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t bytes = (5 + i) * mib + 123;
        auto* block = static_cast<std::uint8_t*>(pixel_pool::acquire(bytes));
        std::memset(block, static_cast<int>(i + 1), bytes);
        held.emplace_back(block, bytes);
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
        const auto [block, bytes] = held[i];
        EXPECT_TRUE(std::all_of(block, block + bytes, [&](std::uint8_t v) { return v == i + 1; })) << i;
        pixel_pool::release(block);
    }
}

// Large fresh blocks are faulted in from the back by a second thread while the caller writes
// from the front: what the caller writes stays, wherever the two meet, and a block released at
// once (the thread perhaps still running) is safe to reuse.
TEST_F(PixelPoolTest, LargeFreshBlocksKeepWhatIsWrittenWhileTheyAreFaultedIn) {
    const std::size_t bytes = 64 * mib + 4321;
    auto* block = static_cast<std::uint8_t*>(pixel_pool::acquire(bytes));
    for (std::size_t i = 0; i < bytes; i += 4096) block[i] = static_cast<std::uint8_t>(i / 4096 + 1);
    for (std::size_t i = 0; i < bytes; i += 4096) {
        ASSERT_EQ(block[i], static_cast<std::uint8_t>(i / 4096 + 1)) << i;
    }
    pixel_pool::release(block);

    pixel_pool::trim();
    void* released = pixel_pool::acquire(48 * mib);
    pixel_pool::release(released);
    auto* reused = static_cast<std::uint8_t*>(pixel_pool::acquire(48 * mib));
    EXPECT_EQ(reused, released);
    std::memset(reused, 0x5A, 48 * mib);
    EXPECT_TRUE(std::all_of(reused, reused + 48 * mib, [](std::uint8_t v) { return v == 0x5A; }));
    pixel_pool::release(reused);
}

TEST_F(PixelPoolTest, LargerRequestGivesSmallerKeptBlocksBack) {
    void* small = pixel_pool::acquire(6 * mib);
    void* large = pixel_pool::acquire(40 * mib);
    pixel_pool::release(small);
    pixel_pool::release(large);
    const std::size_t keptBoth = pixel_pool::keptBytes();
    EXPECT_GE(keptBoth, 46 * mib);

    // The 40-MiB block serves a 30-MiB request; the 6-MiB one stays for small requests.
    void* medium = pixel_pool::acquire(30 * mib);
    EXPECT_EQ(medium, large);
    EXPECT_GE(pixel_pool::keptBytes(), 6 * mib);
    EXPECT_LT(pixel_pool::keptBytes(), 30 * mib);

    // Nothing kept fits 64 MiB: the 6-MiB block is given back instead of being kept beside it.
    void* huge = pixel_pool::acquire(64 * mib);
    EXPECT_EQ(pixel_pool::keptBytes(), 0u);
    pixel_pool::release(huge);
    pixel_pool::release(medium);
}

TEST_F(PixelPoolTest, KeepsOnlyAFewBlocks) {
    std::vector<void*> held;
    for (int i = 0; i < 20; ++i) held.push_back(pixel_pool::acquire(4 * mib));
    for (void* block : held) pixel_pool::release(block);
    const std::size_t kept = pixel_pool::keptBytes();
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, 8 * 4 * mib);
}

TEST_F(PixelPoolTest, ConcurrentUsersNeverShareABlock) {
    constexpr int threads = 4;
    constexpr int rounds = 40;
    std::vector<int> damaged(threads, 0);
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([t, &damaged] {
                const auto mark = static_cast<std::uint8_t>(t + 1);
                for (int round = 0; round < rounds; ++round) {
                    const std::size_t bytes = (4 + static_cast<std::size_t>((t + round) % 3)) * mib;
                    auto* block = static_cast<std::uint8_t*>(pixel_pool::acquire(bytes));
                    std::memset(block, mark, bytes);
                    std::this_thread::yield();
                    if (!std::all_of(block, block + bytes, [&](std::uint8_t v) { return v == mark; })) damaged[t] += 1;
                    pixel_pool::release(block);
                }
            });
        }
    }
    EXPECT_EQ(damaged, std::vector<int>(threads, 0));
}

bool holdsPoison(const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] != pixel_pool::poisonPattern[i % pixel_pool::poisonPattern.size()]) return false;
    }
    return true;
}

// In poisoning builds pixel memory holds the pattern from its first byte whenever it is handed
// out: fresh or reused pool blocks, and uninitialised PixelBytes of any size, wherever they were
// written before.
TEST_F(PixelPoolTest, PixelMemoryIsPoisonedWhenHandedOut) {
    if constexpr (!pixel_pool::poisonsPixels) GTEST_SKIP() << "built without QUORLIN_POISON_PIXELS";
    const std::size_t bytes = 10 * mib + 3;
    auto* fresh = static_cast<std::uint8_t*>(pixel_pool::acquire(bytes));
    EXPECT_TRUE(holdsPoison(fresh, bytes));
    std::memset(fresh, 0xAB, bytes);
    pixel_pool::release(fresh);
    auto* reused = static_cast<std::uint8_t*>(pixel_pool::acquire(bytes - 5));
    EXPECT_EQ(reused, fresh);
    EXPECT_TRUE(holdsPoison(reused, bytes - 5));
    pixel_pool::release(reused);

    for (const std::size_t size : {std::size_t{1}, std::size_t{4099}, 6 * mib + 1}) {
        SCOPED_TRACE(size);
        {
            PixelBytes written(size);
            std::memset(written.data(), 0xAB, size);
        }
        const PixelBytes again(size);
        EXPECT_TRUE(holdsPoison(again.data(), size));
    }
}

// PixelBytes keeps its vector behaviour whichever memory its buffers come from.
TEST_F(PixelPoolTest, LargePixelBytesBehaveAsVectors) {
    const std::size_t bytes = 24 * mib + 8;
    {
        PixelBytes dirty(bytes);
        std::memset(dirty.data(), 0xEE, bytes);
    }
    const PixelBytes filled(bytes, 7);  // possibly in the dirty buffer's memory
    EXPECT_TRUE(std::all_of(filled.begin(), filled.end(), [](std::uint8_t v) { return v == 7; }));

    PixelBytes copy = filled;
    EXPECT_EQ(copy, filled);
    EXPECT_NE(copy.data(), filled.data());
    copy.resize(bytes * 2, 9);
    EXPECT_TRUE(std::equal(filled.begin(), filled.end(), copy.begin()));
    EXPECT_TRUE(std::all_of(copy.begin() + static_cast<std::ptrdiff_t>(bytes), copy.end(),
                            [](std::uint8_t v) { return v == 9; }));

    PixelBytes moved = std::move(copy);
    EXPECT_EQ(moved.size(), bytes * 2);
    moved.clear();
    moved.shrink_to_fit();
    EXPECT_EQ(moved.capacity(), 0u);

    PixelBytes small(100, 3);  // below the threshold: ordinary heap memory
    EXPECT_EQ(small, PixelBytes(100, 3));
}

}  // namespace
}  // namespace quorlin
