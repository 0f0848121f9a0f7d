// The pixel pool: large pixel buffers kept for reuse, and pixel poisoning in test builds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorlin::pixel_pool {

// Blocks of at least this many bytes come from the pool; smaller ones from operator new.
inline constexpr std::size_t poolThreshold = std::size_t{4} << 20;

// Whether pixel memory is poisoned when it is handed out (builds with QUORLIN_POISON_PIXELS: the
// test and sanitizer builds). Memory reused from an earlier photo would otherwise show that
// photo's pixels wherever a decoder leaves some unwritten, and fresh memory zeros; poisoned, such
// pixels come out as poisonPattern, the same on every run, for a test to see.
#ifdef QUORLIN_POISON_PIXELS
inline constexpr bool poisonsPixels = true;
#else
inline constexpr bool poisonsPixels = false;
#endif

// Repeated from the start of a block: as RGBA a translucent magenta, as RGB stripes of magenta,
// green and blue.
inline constexpr std::array<std::uint8_t, 4> poisonPattern{0xFF, 0x00, 0xDC, 0x5A};

// Fills the first `bytes` bytes of `block` with poisonPattern when poisonsPixels; else nothing.
void poison(void* block, std::size_t bytes) noexcept;

// A block of at least `bytes` bytes (at least poolThreshold), page aligned: a block released
// earlier when one is large enough, otherwise fresh memory from the kernel with transparent huge
// pages requested. Its contents are unspecified, or poisonPattern over `bytes` when poisonsPixels.
// Throws std::bad_alloc when the kernel refuses. Thread-safe.
void* acquire(std::size_t bytes);

// Returns a block from `acquire` to the pool for reuse. The pool keeps only a few blocks (see
// pixel_pool.cpp) and gives the rest back to the kernel. Thread-safe.
void release(void* block) noexcept;

// Gives every kept block back to the kernel.
void trim() noexcept;

// Bytes the pool currently keeps for reuse (not counting blocks in use). Only the tests ask, to
// check which blocks the pool keeps; it stays here because those blocks are private to
// pixel_pool.cpp, and nothing outside the pool can see them.
std::size_t keptBytes() noexcept;

}  // namespace quorlin::pixel_pool
