#pragma once

#include <cstddef>

namespace quorlin::pixel_pool {

// Blocks of at least this many bytes come from the pool; smaller ones from operator new.
inline constexpr std::size_t poolThreshold = std::size_t{4} << 20;

// A block of at least `bytes` bytes (at least poolThreshold), page aligned, contents unspecified:
// a block released earlier when one is large enough, otherwise fresh memory from the kernel with
// transparent huge pages requested. Throws std::bad_alloc when the kernel refuses. Thread-safe.
void* acquire(std::size_t bytes);

// Returns a block from `acquire` to the pool for reuse. The pool keeps only a few blocks (see
// pixel_pool.cpp) and gives the rest back to the kernel. Thread-safe.
void release(void* block) noexcept;

// Gives every kept block back to the kernel.
void trim() noexcept;

// Bytes the pool currently keeps for reuse (not counting blocks in use).
std::size_t keptBytes() noexcept;

}  // namespace quorlin::pixel_pool
