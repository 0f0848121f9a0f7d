// Whether an embedded ICC profile is usable for RGB samples.
#pragma once

#include <cstdint>
#include <span>

namespace quorlin {

// True when an embedded ICC profile can describe RGB samples and its header and tag table hold
// together: the checks a PNG reader applies to iCCP. Decoders keep only such profiles, since a
// profile that the written PNG could not carry would be lost between the photo and its output.
bool isUsableRgbProfile(std::span<const std::uint8_t> profile);

}  // namespace quorlin
