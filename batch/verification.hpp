// Verifying a written PNG: reopened pixels against the photo and the watermark patch.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "image/decode.hpp"
#include "image/failure.hpp"
#include "image/pixel_patch.hpp"
#include "image/raster.hpp"
#include "watermark/watermark_settings.hpp"

namespace quorlin {

namespace verification_text {
inline constexpr std::string_view savedPixelsDiffer = "Saved PNG pixel verification failed";
inline constexpr std::string_view outsideLogoChanged = "Pixels outside logo changed";
}  // namespace verification_text

// How a written file's bytes, read back from it, are decoded: `decodeBytes` unless a test
// substitutes another reader.
using ReopenFile = std::function<std::expected<DecodedImage, Failure>(std::span<const std::uint8_t>)>;

// Checks a reopened raster `saved` against the oriented photo `photo`, the composited result (the
// photo with the patch `composited` laid over it) and the logo's rectangle `placement`: fails with
// "Saved PNG pixel verification failed" unless `saved` has the photo's size and exactly the
// composited bytes, then with "Pixels outside logo changed" unless every pixel outside the
// rectangle equals the photo's.
std::expected<void, Failure> verifyRaster(const Raster& saved, const Raster& photo, const PixelPatch& composited,
                                          const Placement& placement);

// Decodes the written file's bytes `file` once with `reopen` and verifies them with verifyRaster. Returns the reopened raster,
// or the reader's failure or one of the two verification texts.
std::expected<Raster, Failure> verifySavedFile(std::span<const std::uint8_t> file, const Raster& photo,
                                               const PixelPatch& composited, const Placement& placement,
                                               const ReopenFile& reopen);

}  // namespace quorlin
