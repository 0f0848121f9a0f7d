#include "image/color_transform.hpp"

#include <lcms2.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <type_traits>

#include "image/handle.hpp"

namespace quorlin {
namespace {

using Context = std::unique_ptr<std::remove_pointer_t<cmsContext>, Deleter<cmsDeleteContext>>;
using Profile = std::unique_ptr<void, Deleter<cmsCloseProfile>>;
using Transform = std::unique_ptr<void, Deleter<cmsDeleteTransform>>;

// A private context per call keeps lcms2's error handler and caches out of shared state, so
// conversions on several threads never meet.
Context makeContext() {
    Context context(cmsCreateContext(nullptr, nullptr));
    if (context) cmsSetLogErrorHandlerTHR(context.get(), nullptr);
    return context;
}

// The RGB profile of a space, or none when its bytes are not a readable RGB profile.
Profile openProfile(cmsContext context, const ColorSpace& space) {
    if (space.isSRGB()) return Profile(cmsCreate_sRGBProfileTHR(context));
    const auto bytes = space.iccProfile();
    if (bytes.size() > std::numeric_limits<cmsUInt32Number>::max()) return nullptr;
    Profile profile(
        cmsOpenProfileFromMemTHR(context, bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    if (profile && cmsGetColorSpace(profile.get()) != cmsSigRgbData) return nullptr;
    return profile;
}

}  // namespace

bool isConvertibleColorSpace(const ColorSpace& space) {
    const Context context = makeContext();
    if (!context) return false;
    return openProfile(context.get(), space) != nullptr;
}

bool convertColors(std::span<std::uint8_t> rgba, const ColorSpace& from, const ColorSpace& to) {
    if (from == to) return true;
    const Context context = makeContext();
    if (!context) return false;
    const Profile source = openProfile(context.get(), from);
    const Profile target = openProfile(context.get(), to);
    if (!source || !target) return false;
    const Transform transform(cmsCreateTransformTHR(context.get(), source.get(), TYPE_RGBA_8, target.get(),
                                                    TYPE_RGBA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA));
    if (!transform) return false;
    // lcms2 counts pixels in 32 bits; equal input and output formats allow converting in place.
    constexpr std::size_t chunkPixels = std::size_t{1} << 24;
    const std::size_t pixelCount = rgba.size() / 4;
    for (std::size_t first = 0; first < pixelCount; first += chunkPixels) {
        const std::size_t count = std::min(chunkPixels, pixelCount - first);
        std::uint8_t* where = rgba.data() + first * 4;
        cmsDoTransform(transform.get(), where, where, static_cast<cmsUInt32Number>(count));
    }
    return true;
}

}  // namespace quorlin
