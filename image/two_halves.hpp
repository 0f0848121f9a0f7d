// Splitting one loop over both cores of a machine: the two halves side by side.
#pragma once

#include <cstdint>
#include <thread>

namespace quorlin {

// Runs work(begin, end) over [0, count) in two halves side by side, the second half on a thread of
// its own; the calling thread does all of it when no thread can start. `work` must not throw.
// For the short serial steps of a photo (its thumbnail, the logo resized for it), where the other
// core is idle.
template <class Work>
void inTwoHalves(std::int64_t count, const Work& work) noexcept {
    const std::int64_t half = count / 2;
    std::jthread second;
    try {
        second = std::jthread([&] { work(half, count); });
    } catch (...) {
        work(0, count);
        return;
    }
    work(std::int64_t{0}, half);
}

}  // namespace quorlin
