// libheif, loaded when the first HEIF file is opened instead of when the program starts. Debian's
// libheif brings four video codecs (x265, libde265, dav1d, libaom) and libnuma, whose loading,
// relocation and constructors add about 5 ms to the start of every process, HEIF or not. The
// functions the HEIF decoder calls are defined here under libheif's own names and forward to the
// library, found once with dlopen; code that also links libheif itself (the tests' HEIF writers)
// reaches the same library through them. Without the library no context can be made, and a HEIF
// file is refused like any file no decoder can open.
#include <dlfcn.h>
#include <libheif/heif.h>

namespace {

static_assert(LIBHEIF_NUMERIC_VERSION >> 24 == 1, "the library's file name follows its major version");
constexpr const char* libraryName = "libheif.so.1";

void* library() noexcept {
    static void* const handle = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

// The library's function `name`, or null when the library or the function is missing.
template <typename Function>
Function* resolved(const char* name) noexcept {
    void* const handle = library();
    return handle == nullptr ? nullptr : reinterpret_cast<Function*>(dlsym(handle, name));
}

heif_error unavailable() noexcept {
    return {heif_error_Unsupported_feature, heif_suberror_Unspecified, "libheif is not available"};
}

}  // namespace

// Each function looks its target up once (a thread-safe static); the name is spelled once.
#define QUORLIN_HEIF_TARGET(name) static auto* const target = resolved<decltype(::name)>(#name)

extern "C" {

heif_context* heif_context_alloc(void) {
    QUORLIN_HEIF_TARGET(heif_context_alloc);
    return target ? target() : nullptr;
}

void heif_context_free(heif_context* context) {
    QUORLIN_HEIF_TARGET(heif_context_free);
    if (target) target(context);
}

void heif_context_set_maximum_image_size_limit(heif_context* context, int maximumWidth) {
    QUORLIN_HEIF_TARGET(heif_context_set_maximum_image_size_limit);
    if (target) target(context, maximumWidth);
}

heif_error heif_context_read_from_memory_without_copy(heif_context* context, const void* memory, size_t size,
                                                      const heif_reading_options* options) {
    QUORLIN_HEIF_TARGET(heif_context_read_from_memory_without_copy);
    return target ? target(context, memory, size, options) : unavailable();
}

int heif_context_get_number_of_top_level_images(heif_context* context) {
    QUORLIN_HEIF_TARGET(heif_context_get_number_of_top_level_images);
    return target ? target(context) : 0;
}

heif_error heif_context_get_primary_image_ID(heif_context* context, heif_item_id* id) {
    QUORLIN_HEIF_TARGET(heif_context_get_primary_image_ID);
    return target ? target(context, id) : unavailable();
}

heif_error heif_context_get_primary_image_handle(heif_context* context, heif_image_handle** handle) {
    QUORLIN_HEIF_TARGET(heif_context_get_primary_image_handle);
    return target ? target(context, handle) : unavailable();
}

void heif_image_handle_release(const heif_image_handle* handle) {
    QUORLIN_HEIF_TARGET(heif_image_handle_release);
    if (target) target(handle);
}

int heif_image_handle_get_width(const heif_image_handle* handle) {
    QUORLIN_HEIF_TARGET(heif_image_handle_get_width);
    return target ? target(handle) : 0;
}

int heif_image_handle_get_height(const heif_image_handle* handle) {
    QUORLIN_HEIF_TARGET(heif_image_handle_get_height);
    return target ? target(handle) : 0;
}

int heif_image_handle_get_ispe_width(const heif_image_handle* handle) {
    QUORLIN_HEIF_TARGET(heif_image_handle_get_ispe_width);
    return target ? target(handle) : 0;
}

int heif_image_handle_get_ispe_height(const heif_image_handle* handle) {
    QUORLIN_HEIF_TARGET(heif_image_handle_get_ispe_height);
    return target ? target(handle) : 0;
}

int heif_image_handle_get_luma_bits_per_pixel(const heif_image_handle* handle) {
    QUORLIN_HEIF_TARGET(heif_image_handle_get_luma_bits_per_pixel);
    return target ? target(handle) : -1;
}

int heif_image_handle_has_alpha_channel(const heif_image_handle* handle) {
    QUORLIN_HEIF_TARGET(heif_image_handle_has_alpha_channel);
    return target ? target(handle) : 0;
}

int heif_image_handle_is_premultiplied_alpha(const heif_image_handle* handle) {
    QUORLIN_HEIF_TARGET(heif_image_handle_is_premultiplied_alpha);
    return target ? target(handle) : 0;
}

heif_color_profile_type heif_image_handle_get_color_profile_type(const heif_image_handle* handle) {
    QUORLIN_HEIF_TARGET(heif_image_handle_get_color_profile_type);
    return target ? target(handle) : heif_color_profile_type_not_present;
}

size_t heif_image_handle_get_raw_color_profile_size(const heif_image_handle* handle) {
    QUORLIN_HEIF_TARGET(heif_image_handle_get_raw_color_profile_size);
    return target ? target(handle) : 0;
}

heif_error heif_image_handle_get_raw_color_profile(const heif_image_handle* handle, void* profile) {
    QUORLIN_HEIF_TARGET(heif_image_handle_get_raw_color_profile);
    return target ? target(handle, profile) : unavailable();
}

heif_decoding_options* heif_decoding_options_alloc(void) {
    QUORLIN_HEIF_TARGET(heif_decoding_options_alloc);
    return target ? target() : nullptr;
}

void heif_decoding_options_free(heif_decoding_options* options) {
    QUORLIN_HEIF_TARGET(heif_decoding_options_free);
    if (target) target(options);
}

heif_error heif_decode_image(const heif_image_handle* handle, heif_image** image, heif_colorspace colorspace,
                             heif_chroma chroma, const heif_decoding_options* options) {
    QUORLIN_HEIF_TARGET(heif_decode_image);
    return target ? target(handle, image, colorspace, chroma, options) : unavailable();
}

void heif_image_release(const heif_image* image) {
    QUORLIN_HEIF_TARGET(heif_image_release);
    if (target) target(image);
}

int heif_image_get_primary_width(const heif_image* image) {
    QUORLIN_HEIF_TARGET(heif_image_get_primary_width);
    return target ? target(image) : 0;
}

int heif_image_get_primary_height(const heif_image* image) {
    QUORLIN_HEIF_TARGET(heif_image_get_primary_height);
    return target ? target(image) : 0;
}

const uint8_t* heif_image_get_plane_readonly(const heif_image* image, heif_channel channel, int* stride) {
    QUORLIN_HEIF_TARGET(heif_image_get_plane_readonly);
    return target ? target(image, channel, stride) : nullptr;
}

}  // extern "C"
