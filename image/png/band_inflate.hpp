// Inflating a banded PNG's image data on every core.
#pragma once

// Inflating the image data of a PNG written in bands (zlib_bands.hpp) on every core. Each band is
// compressed on its own and sits in an IDAT chunk of its own, so the bands can be inflated side by
// side from where their chunks begin, as long as the reader still proves what one inflate of the
// whole stream would prove.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace quorlin {

// Inflates the zlib stream held in `pieces` (the data of consecutive IDAT chunks, in order) into
// `out`, which it must fill exactly, one piece per band on every core. Taken only when the stream
// has the band shape: the zlib header opens the first piece and the Adler-32 closes the last;
// every other piece boundary ends a band on a byte boundary with a non-final empty stored block
// (a sync flush), and the last piece ends with the final block. Every band is then proven to be
// whole deflate blocks that inflate on their own: it consumes all its bytes and nothing more, no
// back-reference reaches before its start, every band but the last gives the same number of
// bytes, and the bytes add up to `out` exactly; with the Adler-32 of the whole, this is what one
// inflate of the joined stream checks. False when the stream has another shape or is damaged: the
// caller then inflates it in one piece, which decides.
//
// `whenInflated` (when set) is told, in increasing order and from one thread at a time, how many
// bytes from the start of `out` are inflated for good, so that the caller can work on them while
// the bands after them are inflated; it may change those bytes (their Adler-32 is taken first) but
// no byte after them, and answers false to give up. Its last call reports all of `out`.
using InflatedPrefix = std::function<bool(std::size_t bytes)>;
bool inflateBands(std::span<const std::span<const std::uint8_t>> pieces, std::span<std::uint8_t> out,
                  const InflatedPrefix& whenInflated = {});

// Inflates a stream of the same shape band by band into buffers of its own, never holding the
// whole: `take` gets each band's bytes with their offset in the whole (`total` bytes), on whichever
// thread inflated them, bands side by side and in any order. It may change the bytes (their
// Adler-32 is taken first); the buffer goes on to the next band its thread inflates. The same
// proofs as inflateBands. False when they fail, memory runs out or `take` answers false: the
// caller then decides by inflating the whole.
using InflatedBand = std::function<bool(std::size_t offset, std::span<std::uint8_t> bytes)>;
bool inflateBandsApart(std::span<const std::span<const std::uint8_t>> pieces, std::size_t total,
                       const InflatedBand& take);

}  // namespace quorlin
