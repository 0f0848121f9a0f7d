// Verifying a written PNG: reopened pixels against the photo and the watermark patch.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "image/decode.hpp"
#include "image/failure.hpp"
#include "image/image_limits.hpp"
#include "image/pixel_patch.hpp"
#include "image/raster.hpp"
#include "watermark/watermark_settings.hpp"

namespace quorlin {

namespace verification_text {
inline constexpr std::string_view savedPixelsDiffer = "Saved PNG pixel verification failed";
inline constexpr std::string_view outsideLogoChanged = "Pixels outside logo changed";
}  // namespace verification_text

// Checks a reopened raster `saved` against the oriented photo `photo`, the composited result (the
// photo with the patch `composited` laid over it) and the logo's rectangle `placement`: fails with
// "Saved PNG pixel verification failed" unless `saved` has the photo's size and exactly the
// composited bytes, then with "Pixels outside logo changed" unless every pixel outside the
// rectangle equals the photo's.
std::expected<void, Failure> verifyRaster(const Raster& saved, const Raster& photo, const PixelPatch& composited,
                                          const Placement& placement);

// Verifies a written file's bytes `file`, read back from it, as verifyRaster verifies them decoded,
// with the same results. A PNG as this system writes it is decoded band by band on every core and
// compared as it goes, without the decoded image ever being held (pngHoldsRows). A file that does
// not prove equal that way is decoded whole within `limits` and checked by verifyRaster, which
// tells what is wrong. Returns the reader's failure or one of the two texts.
std::expected<void, Failure> verifySavedFile(std::span<const std::uint8_t> file, const Raster& photo,
                                             const PixelPatch& composited, const Placement& placement,
                                             const ImageLimits& limits);

// How a written file's bytes, read back from it, are checked: verifySavedFile within the run's
// limits, unless a test substitutes another check.
using CheckSavedFile = std::function<std::expected<void, Failure>(
    std::span<const std::uint8_t> file, const Raster& photo, const PixelPatch& composited, const Placement& placement)>;

}  // namespace quorlin
