#pragma once

// Inflating the image data of a PNG written in bands (zlib_bands.hpp) on every core. Each band is
// compressed on its own and sits in an IDAT chunk of its own, so the bands can be inflated side by
// side from where their chunks begin, as long as the reader still proves what one inflate of the
// whole stream would prove.

#include <cstdint>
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
bool inflateBands(std::span<const std::span<const std::uint8_t>> pieces, std::span<std::uint8_t> out);

}  // namespace quorlin
