#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace quorlin {

// An allocator that leaves new elements uninitialised when no value is given, so that a pixel
// buffer that is about to be overwritten whole is not first filled with zeros.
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

    template <class U>
    void construct(U* where) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(where)) U;
    }
    template <class U, class... Args>
    void construct(U* where, Args&&... args) {
        ::new (static_cast<void*>(where)) U(std::forward<Args>(args)...);
    }
};

// Pixel storage of a Raster: plain bytes. `PixelBytes(n)` leaves the bytes uninitialised;
// `PixelBytes(n, value)` fills them.
using PixelBytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

}  // namespace quorlin
