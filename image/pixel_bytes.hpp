// PixelBytes, the pixel storage of a Raster, and its allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "image/pixel_pool.hpp"

namespace quorlin {

// Whether large buffers come from pixel_pool. Not under AddressSanitizer, whose heap must see every
// buffer to catch reads and writes past its end.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool pooledPixels = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool pooledPixels = false;
#else
inline constexpr bool pooledPixels = true;
#endif
#else
inline constexpr bool pooledPixels = true;
#endif

// An allocator that leaves new elements uninitialised when no value is given, so that a pixel
// buffer that is about to be overwritten whole is not first filled with zeros (in builds with
// pixel_pool::poisonsPixels they hold the poison pattern instead). Buffers of
// pixel_pool::poolThreshold bytes and more come from pixel_pool, which reuses the memory of
// released buffers instead of faulting fresh pages in for every photo.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };

    UninitializedAllocator() noexcept = default;
    template <class U>
    explicit UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}

    // Poisoned in builds with pixel_pool::poisonsPixels, whichever memory the buffer comes from.
    T* allocate(std::size_t n) {
        if (pooled(n)) return static_cast<T*>(pixel_pool::acquire(n * sizeof(T)));
        T* block = std::allocator<T>::allocate(n);
        pixel_pool::poison(block, n * sizeof(T));
        return block;
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (pooled(n)) {
            pixel_pool::release(p);
        } else {
            std::allocator<T>::deallocate(p, n);
        }
    }

    template <class U>
    void construct(U* where) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(where)) U;
    }
    template <class U, class... Args>
    void construct(U* where, Args&&... args) {
        ::new (static_cast<void*>(where)) U(std::forward<Args>(args)...);
    }

private:
    static bool pooled(std::size_t n) noexcept {
        return pooledPixels && n >= pixel_pool::poolThreshold / sizeof(T);
    }
};

// Pixel storage of a Raster: plain bytes. `PixelBytes(n)` leaves the bytes uninitialised;
// `PixelBytes(n, value)` fills them.
using PixelBytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

}  // namespace quorlin
