#include "batch/preview_sheet.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "batch/file_system.hpp"
#include "batch/text_libraries.hpp"
#include "image/color_transform.hpp"
#include "image/handle.hpp"
#include "image/png/png_encoder.hpp"
#include "image/premultiply.hpp"

namespace quorlin {

namespace {

namespace layout = preview_layout;

// The background gray. The generic gray space is a gamma 2.2 space, so level 0.13 is linear light
// 0.13^2.2 = 0.011238; sRGB encodes that (above its linear toe of 0.0031308) as
// 1.055 * 0.011238^(1/2.4) - 0.055 = 0.107568, and 0.107568 * 255 = 27.43, which rounds to 27.
static_assert(layout::backgroundLevel == 27);

// The loaded text libraries; only called once renderPreviewSheet found them loaded.
const TextLibraries& text() noexcept { return *textLibraries(); }

void destroySurface(cairo_surface_t* surface) noexcept { text().cairo_surface_destroy(surface); }
void destroyContext(cairo_t* context) noexcept { text().cairo_destroy(context); }
void destroyFontOptions(cairo_font_options_t* options) noexcept { text().cairo_font_options_destroy(options); }
void freeFontDescription(PangoFontDescription* font) noexcept { text().pango_font_description_free(font); }
void unrefObject(gpointer object) noexcept { text().g_object_unref(object); }
void unrefAttributes(PangoAttrList* attributes) noexcept { text().pango_attr_list_unref(attributes); }
void freeText(gpointer memory) noexcept { text().g_free(memory); }

using SurfacePtr = std::unique_ptr<cairo_surface_t, Deleter<destroySurface>>;
using ContextPtr = std::unique_ptr<cairo_t, Deleter<destroyContext>>;
using FontOptionsPtr = std::unique_ptr<cairo_font_options_t, Deleter<destroyFontOptions>>;
using FontDescriptionPtr = std::unique_ptr<PangoFontDescription, Deleter<freeFontDescription>>;
using FontMapPtr = std::unique_ptr<PangoFontMap, Deleter<unrefObject>>;
using PangoContextPtr = std::unique_ptr<PangoContext, Deleter<unrefObject>>;
using LayoutPtr = std::unique_ptr<PangoLayout, Deleter<unrefObject>>;
using AttrListPtr = std::unique_ptr<PangoAttrList, Deleter<unrefAttributes>>;
using GTextPtr = std::unique_ptr<gchar, Deleter<freeText>>;

std::unexpected<Failure> allocationFailed() {
    return std::unexpected(Failure(failure_text::previewAllocationFailed));
}
std::unexpected<Failure> writeFailed() {
    return std::unexpected(Failure(failure_text::previewWriteFailed));
}

// An image surface that cairo accepted, or nothing (cairo signals failure with an error surface).
SurfacePtr imageSurface(std::int64_t w, std::int64_t h) {
    constexpr std::int64_t intMax = std::numeric_limits<int>::max();
    if (w < 1 || h < 1 || w > intMax || h > intMax) return nullptr;
    SurfacePtr surface(
        text().cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h)));
    if (text().cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return surface;
}

// cairo's ARGB32 pixel: one native-endian 32-bit word, alpha in the top byte, premultiplied.
std::uint32_t argbWord(const std::uint8_t* rgba) noexcept {
    return std::uint32_t{rgba[3]} << 24 | std::uint32_t{rgba[0]} << 16 | std::uint32_t{rgba[1]} << 8 |
           std::uint32_t{rgba[2]};
}

// The thumbnail's pixels in sRGB, premultiplied, as a cairo surface of the same size. The colour
// conversion works on a copy; when no transform can be built the original values are drawn.
SurfacePtr thumbnailSurface(const Raster& thumbnail) {
    const auto view = image(thumbnail);
    if (!view) return nullptr;
    SurfacePtr surface = imageSurface(view->w, view->h);
    if (!surface) return nullptr;

    std::vector<std::uint8_t> rgba(view->pixels.begin(), view->pixels.end());
    (void)convertColors(rgba, thumbnail.space, ColorSpace::sRGB());
    premultiplyInPlace(rgba);

    text().cairo_surface_flush(surface.get());
    unsigned char* data = text().cairo_image_surface_get_data(surface.get());
    const auto stride = static_cast<std::size_t>(text().cairo_image_surface_get_stride(surface.get()));
    const auto width = static_cast<std::size_t>(view->w);
    for (std::size_t y = 0; y < static_cast<std::size_t>(view->h); ++y) {
        const std::uint8_t* source = rgba.data() + y * width * 4;
        unsigned char* row = data + y * stride;
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint32_t word = argbWord(source + x * 4);
            std::memcpy(row + x * 4, &word, sizeof word);
        }
    }
    text().cairo_surface_mark_dirty(surface.get());
    return surface;
}

// Draws the thumbnail scaled to fit the box with its aspect kept, centred, not rounded to pixels.
bool drawThumbnail(cairo_t* cr, const Raster& thumbnail, double boxLeft, double boxTop) {
    SurfacePtr surface = thumbnailSurface(thumbnail);
    if (!surface) return false;
    const auto iw = static_cast<double>(thumbnail.w);
    const auto ih = static_cast<double>(thumbnail.h);
    const double scale = std::min(static_cast<double>(layout::thumbnailWidth) / iw,
                                  static_cast<double>(layout::thumbnailHeight) / ih);
    const double left = boxLeft + (static_cast<double>(layout::thumbnailWidth) - iw * scale) / 2.0;
    const double top = boxTop + (static_cast<double>(layout::thumbnailHeight) - ih * scale) / 2.0;

    text().cairo_save(cr);
    text().cairo_translate(cr, left, top);
    text().cairo_scale(cr, scale, scale);
    text().cairo_set_source_surface(cr, surface.get(), 0.0, 0.0);
    cairo_pattern_t* pattern = text().cairo_get_source(cr);
    // GOOD resamples with a box-like filter when reducing and bilinearly when enlarging; padding
    // keeps the edge pixels' colour instead of fading them into transparency.
    text().cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    text().cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    text().cairo_rectangle(cr, 0.0, 0.0, iw, ih);
    text().cairo_fill(cr);
    text().cairo_restore(cr);
    return true;
}

// Everything the labels of one sheet share. The font map is private to the sheet so that no
// font state outlives the call or is shared between threads.
struct LabelWriter {
    FontMapPtr fontMap;
    PangoContextPtr context;
    LayoutPtr layout;
};

std::unique_ptr<LabelWriter> labelWriter(cairo_t* cr) {
    auto writer = std::make_unique<LabelWriter>();
    writer->fontMap.reset(text().pango_cairo_font_map_new());
    if (!writer->fontMap) return nullptr;
    writer->context.reset(text().pango_font_map_create_context(writer->fontMap.get()));
    if (!writer->context) return nullptr;

    // Grey-scale anti-aliasing: sub-pixel rendering would put colour fringes on a white label.
    const FontOptionsPtr options(text().cairo_font_options_create());
    text().cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
    text().cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    text().pango_cairo_context_set_font_options(writer->context.get(), options.get());
    text().pango_cairo_update_context(cr, writer->context.get());

    writer->layout.reset(text().pango_layout_new(writer->context.get()));
    if (!writer->layout) return nullptr;
    const FontDescriptionPtr font(text().pango_font_description_from_string("Sans"));
    text().pango_font_description_set_absolute_size(font.get(), layout::labelFontPixels * PANGO_SCALE);
    text().pango_layout_set_font_description(writer->layout.get(), font.get());
    text().pango_layout_set_width(writer->layout.get(), static_cast<int>(layout::labelWidth) * PANGO_SCALE);
    text().pango_layout_set_wrap(writer->layout.get(), PANGO_WRAP_WORD_CHAR);
    text().pango_layout_set_alignment(writer->layout.get(), PANGO_ALIGN_LEFT);
    // A label is a file path: a break inside a long name must not add a hyphen that is not in it.
    const AttrListPtr attributes(text().pango_attr_list_new());
    text().pango_attr_list_insert(attributes.get(), text().pango_attr_insert_hyphens_new(FALSE));
    text().pango_layout_set_attributes(writer->layout.get(), attributes.get());
    return writer;
}

// Draws the label from the top-left of its box, wrapped to the box width and clipped to the box.
void drawLabel(cairo_t* cr, PangoLayout* pangoLayout, const std::string& label, double boxLeft, double boxTop) {
    if (label.empty()) return;
    // File names need not be UTF-8; invalid bytes become U+FFFD instead of a refused text.
    const GTextPtr valid(text().g_utf8_make_valid(label.data(), static_cast<gssize>(label.size())));
    text().pango_layout_set_text(pangoLayout, valid.get(), -1);

    text().cairo_save(cr);
    text().cairo_rectangle(cr, boxLeft, boxTop, static_cast<double>(layout::labelWidth),
                    static_cast<double>(layout::labelHeight));
    text().cairo_clip(cr);
    text().cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    text().cairo_move_to(cr, boxLeft, boxTop);
    text().pango_cairo_show_layout(cr, pangoLayout);
    text().cairo_restore(cr);
}

// The canvas as a straight RGBA Raster in sRGB.
Raster rasterOfCanvas(cairo_surface_t* canvas) {
    text().cairo_surface_flush(canvas);
    const auto w = static_cast<std::size_t>(text().cairo_image_surface_get_width(canvas));
    const auto h = static_cast<std::size_t>(text().cairo_image_surface_get_height(canvas));
    const auto stride = static_cast<std::size_t>(text().cairo_image_surface_get_stride(canvas));
    const unsigned char* data = text().cairo_image_surface_get_data(canvas);

    Raster raster{static_cast<std::int64_t>(w), static_cast<std::int64_t>(h), PixelBytes(w * h * 4),
                  ColorSpace::sRGB()};
    std::uint8_t* out = raster.pixels.data();
    for (std::size_t y = 0; y < h; ++y) {
        const unsigned char* row = data + y * stride;
        for (std::size_t x = 0; x < w; ++x, out += 4) {
            std::uint32_t word = 0;
            std::memcpy(&word, row + x * 4, sizeof word);
            const auto a = static_cast<std::uint8_t>(word >> 24);
            out[0] = unpremultiplied(static_cast<std::uint8_t>(word >> 16), a);
            out[1] = unpremultiplied(static_cast<std::uint8_t>(word >> 8), a);
            out[2] = unpremultiplied(static_cast<std::uint8_t>(word), a);
            out[3] = a;
        }
    }
    return raster;
}

std::expected<Raster, Failure> render(std::span<const PreviewItem> items) {
    const auto count = static_cast<std::int64_t>(items.size());
    const std::int64_t rows = (count + layout::columns - 1) / layout::columns;
    // An empty list asks for a canvas 0 pixels high; a huge one for more rows than cairo can hold.
    if (rows < 1 || rows > std::numeric_limits<int>::max() / layout::rowHeight) return allocationFailed();
    const SurfacePtr canvas = imageSurface(layout::sheetWidth, rows * layout::rowHeight);
    if (!canvas) return allocationFailed();
    const ContextPtr cr(text().cairo_create(canvas.get()));
    if (text().cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return allocationFailed();

    constexpr double background = layout::backgroundLevel / 255.0;
    text().cairo_set_source_rgb(cr.get(), background, background, background);
    text().cairo_paint(cr.get());

    const std::unique_ptr<LabelWriter> labels = labelWriter(cr.get());
    if (!labels) return writeFailed();

    for (std::int64_t i = 0; i < count; ++i) {
        const PreviewItem& item = items[static_cast<std::size_t>(i)];
        const auto cellLeft = static_cast<double>(i % layout::columns * layout::cellWidth);
        const auto cellTop = static_cast<double>(i / layout::columns * layout::rowHeight);
        if (!drawThumbnail(cr.get(), item.thumbnail, cellLeft + static_cast<double>(layout::thumbnailLeft),
                           cellTop + static_cast<double>(layout::thumbnailTop))) {
            return writeFailed();
        }
        drawLabel(cr.get(), labels->layout.get(), item.label, cellLeft + static_cast<double>(layout::labelLeft),
                  cellTop + static_cast<double>(layout::labelTop));
    }
    if (text().cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return writeFailed();
    return rasterOfCanvas(canvas.get());
}

// The band size of a sheet's PNG: a row of thumbnails (1200 x 240 pixels) makes three bands.
constexpr std::size_t sheetBandBytes = std::size_t{384} << 10;

}  // namespace

std::expected<Raster, Failure> renderPreviewSheet(std::span<const PreviewItem> items) {
    if (textLibraries() == nullptr) return writeFailed();
    try {
        return render(items);
    } catch (const std::bad_alloc&) {
        return writeFailed();
    }
}

std::expected<void, BatchError> writePreviewSheet(std::span<const PreviewItem> items, const HeldFolder& folder,
                                                  const std::filesystem::path& name, const FileOperations& files) {
    auto sheet = renderPreviewSheet(items);
    if (!sheet) return std::unexpected(BatchError{sheet.error()});
    const auto view = image(*sheet);
    if (!view) return std::unexpected(BatchError{Failure(failure_text::previewWriteFailed)});
    // A sheet of one row is smaller than one of the photos' bands: in bands of its own size it
    // is compressed on every core too (it is the last thing a small batch waits for).
    PngEncoding encoding;
    encoding.bandBytes = sheetBandBytes;
    // Every failure of the write means the same thing to the batch: this sheet could not be written.
    const auto written = writePngDurably(
        folder, name, [&](PngByteSink& sink) { return writePng(*view, encoding, sink); }, nullptr, files);
    if (!written) {
        return std::unexpected(
            BatchError{Failure(failure_text::previewWriteFailed), ErrorSubject::none, written.error().description});
    }
    return {};
}

void prepareTextRendering() noexcept {
    // Loading the libraries, then reading the configuration and the font caches, is most of the
    // first sheet's text cost; the loaded configuration is process-wide and shared by every font
    // map made later.
    if (textLibraries() != nullptr) text().FcInit();
}

}  // namespace quorlin

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig links its patterns and value lists through self-relative offsets rather than
// pointers, so the leak checker cannot follow them and reports its live caches as leaked in every
// program that draws a label. Only allocations made inside fontconfig are exempted.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
#endif
