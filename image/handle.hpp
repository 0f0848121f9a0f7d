// Deleter that lets std::unique_ptr own a C library's handle through the library's free function.
#pragma once

namespace quorlin {

// Frees a handle with `Free`, a function taking the handle's pointer (its result, if any, is
// dropped): `std::unique_ptr<TIFF, Deleter<TIFFClose>>`. Free functions that want more than the
// pointer are wrapped in a function of one argument first.
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* handle) const noexcept {
        Free(handle);
    }
};

}  // namespace quorlin
