#include "image/pixel_pool.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace quorlin::pixel_pool {

namespace {

// Huge page size on x86-64 and arm64 with 4-KiB base pages: blocks are aligned to and sized in it,
// so that every page of a block can be a huge page.
constexpr std::size_t hugePage = std::size_t{2} << 20;
// A photo holds at most about five full-size buffers at once (decoder samples, decoded, upright,
// composited, reopened); the blocks of one photo are kept for the next.
constexpr std::size_t maxKeptBlocks = 6;
constexpr std::size_t maxKeptBytes = std::size_t{3} << 30;
// A fresh block at least this large is faulted in from its end by a second thread while the
// caller fills it from the front, until the two meet: the kernel zeroes every new page, about a
// millisecond per megabyte even with huge pages, and a decoder writing a photo's rows runs on one
// core. Pages the caller reached first cost the thread only a look at the page table.
constexpr std::size_t prefaultThreshold = std::size_t{16} << 20;
constexpr std::size_t prefaultStep = std::size_t{8} << 20;
#ifdef MADV_POPULATE_WRITE
constexpr int populateWrite = MADV_POPULATE_WRITE;
#else
constexpr int populateWrite = 23;  // Linux 5.14; older kernels answer EINVAL and nothing happens
#endif

// Faults in [from, end) of a block, last pages first, so that it meets the caller coming from
// the front rather than racing it over the same pages.
void prefault(std::uint8_t* from, std::uint8_t* end) noexcept {
    while (end > from) {
        const std::size_t step = std::min<std::size_t>(prefaultStep, static_cast<std::size_t>(end - from));
        end -= step;
        if (::madvise(end, step, populateWrite) != 0) return;
    }
}

struct Block {
    void* address = nullptr;
    std::size_t bytes = 0;
};

// Memory touched for the first time costs a page fault per page (several milliseconds per
// megabyte of 4-KiB pages), and glibc gives blocks of this size back to the kernel on free, so
// every new photo would fault its rasters in again. The pool keeps released blocks for the next
// photo instead, and asks for huge pages for the few that must be fresh. It is process-wide like
// the heap it stands in for; the mutex makes it safe for the encoder's threads.
class Pool {
public:
    void* acquire(std::size_t bytes) {
        const std::size_t wanted = roundedUp(bytes);
        std::vector<Block> dropped;
        void* found = nullptr;
        std::size_t foundBytes = 0;
        {
            std::lock_guard lock(mutex_);
            // The smallest kept block that fits, so that large blocks stay for large requests.
            auto best = kept_.end();
            for (auto block = kept_.begin(); block != kept_.end(); ++block) {
                if (block->bytes >= wanted && (best == kept_.end() || block->bytes < best->bytes)) best = block;
            }
            if (best != kept_.end()) {
                found = best->address;
                foundBytes = best->bytes;
                live_.push_back(*best);
                keptBytes_ -= best->bytes;
                kept_.erase(best);
            } else {
                // Nothing fits: a larger photo has come. Blocks too small for it go back to the
                // kernel, so that memory stays bounded by the largest photo, not the sum.
                auto small = std::stable_partition(kept_.begin(), kept_.end(),
                                                   [&](const Block& block) { return block.bytes >= wanted; });
                for (auto block = small; block != kept_.end(); ++block) keptBytes_ -= block->bytes;
                dropped.assign(small, kept_.end());
                kept_.erase(small, kept_.end());
            }
        }
        for (const Block& block : dropped) ::munmap(block.address, block.bytes);
        if (found != nullptr) {
            // A block much larger than asked for (a photo's read-back file in a block its photo
            // had) would keep all its pages resident for a few megabytes: the pages past the
            // request go back to the kernel, and come back only if a larger request reuses them.
            if (foundBytes > 2 * wanted) {
                ::madvise(static_cast<std::uint8_t*>(found) + wanted, foundBytes - wanted, MADV_DONTNEED);
            }
            return found;
        }

        void* fresh = mapped(wanted);
        std::lock_guard lock(mutex_);
        try {
            live_.push_back(Block{fresh, wanted});
        } catch (...) {
            ::munmap(fresh, wanted);
            throw;
        }
        if (wanted >= prefaultThreshold) {
            try {
                auto* bytesStart = static_cast<std::uint8_t*>(fresh);
                filling_.emplace_back(fresh, std::thread(prefault, bytesStart, bytesStart + wanted));
            } catch (...) {
                // No thread: the caller faults the pages in itself.
            }
        }
        return fresh;
    }

    void release(void* address) noexcept {
        finishFilling(address);
        Block unmap;
        {
            std::lock_guard lock(mutex_);
            const auto block = std::find_if(live_.begin(), live_.end(),
                                            [&](const Block& b) { return b.address == address; });
            if (block == live_.end()) return;
            unmap = *block;
            live_.erase(block);
            if (kept_.size() < maxKeptBlocks && keptBytes_ + unmap.bytes <= maxKeptBytes &&
                kept_.capacity() > kept_.size()) {
                kept_.push_back(unmap);
                keptBytes_ += unmap.bytes;
                return;
            }
        }
        ::munmap(unmap.address, unmap.bytes);
    }

    void trim() noexcept {
        std::vector<Block> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped.swap(kept_);
            keptBytes_ = 0;
            kept_.reserve(maxKeptBlocks);
        }
        for (const Block& block : dropped) ::munmap(block.address, block.bytes);
    }

    std::size_t keptBytes() noexcept {
        std::lock_guard lock(mutex_);
        return keptBytes_;
    }

    Pool() { kept_.reserve(maxKeptBlocks); }

private:
    // Waits for the thread still faulting in the block at `address`, if any, before the block is
    // reused or unmapped.
    void finishFilling(void* address) noexcept {
        std::thread filler;
        {
            std::lock_guard lock(mutex_);
            const auto found = std::find_if(filling_.begin(), filling_.end(),
                                            [&](const auto& entry) { return entry.first == address; });
            if (found == filling_.end()) return;
            filler = std::move(found->second);
            filling_.erase(found);
        }
        if (filler.joinable()) filler.join();
    }

    static std::size_t roundedUp(std::size_t bytes) {
        if (bytes > SIZE_MAX - hugePage) throw std::bad_alloc();
        return (bytes + hugePage - 1) / hugePage * hugePage;
    }

    // A fresh mapping of `bytes` (a multiple of hugePage) aligned to hugePage, with huge pages
    // requested; the unaligned ends of a slightly larger mapping are cut off.
    static void* mapped(std::size_t bytes) {
        const std::size_t padded = bytes + hugePage;
        void* raw = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(raw);
        const auto aligned = (start + hugePage - 1) / hugePage * hugePage;
        const std::size_t head = aligned - start;
        const std::size_t tail = padded - head - bytes;
        if (head != 0) ::munmap(raw, head);
        if (tail != 0) ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
        void* block = reinterpret_cast<void*>(aligned);
        // Only advice: without transparent huge pages the block works with small pages.
        ::madvise(block, bytes, MADV_HUGEPAGE);
        return block;
    }

    std::mutex mutex_;
    std::vector<Block> live_;
    std::vector<Block> kept_;  // capacity reserved up front, so release never allocates
    std::vector<std::pair<void*, std::thread>> filling_;
    std::size_t keptBytes_ = 0;
};

// Never destroyed: buffers in static objects may be released during exit, after any destructor
// order would have run.
Pool& pool() {
    static Pool* const instance = new Pool;
    return *instance;
}

}  // namespace

void poison(void* block, std::size_t bytes) noexcept {
    if constexpr (poisonsPixels) {
        // The pattern, then the filled part copied after itself, doubling each time.
        auto* out = static_cast<std::uint8_t*>(block);
        std::size_t filled = std::min(bytes, poisonPattern.size());
        std::memcpy(out, poisonPattern.data(), filled);
        while (filled < bytes) {
            const std::size_t count = std::min(filled, bytes - filled);
            std::memcpy(out + filled, out, count);
            filled += count;
        }
    } else {
        (void)block, (void)bytes;
    }
}

void* acquire(std::size_t bytes) {
    void* block = pool().acquire(std::max(bytes, poolThreshold));
    poison(block, bytes);
    return block;
}

void release(void* block) noexcept { pool().release(block); }

void trim() noexcept { pool().trim(); }

std::size_t keptBytes() noexcept { return pool().keptBytes(); }

}  // namespace quorlin::pixel_pool
