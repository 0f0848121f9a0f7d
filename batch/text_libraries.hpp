// The text libraries that draw the preview sheets (cairo, Pango, fontconfig, GLib), loaded on
// first use instead of when the program starts.
#pragma once

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <glib-object.h>
#include <glib.h>
#include <pango/pangocairo.h>

namespace quorlin {

// Every function the sheets call, each with its library's name and type. Loading these libraries
// and the thirty they bring (X11, HarfBuzz, FreeType, ...) takes about 9 ms, more than half of a
// process's start; loaded with the fonts beside the first photo, that time leaves the path of
// every run, and a program that draws no sheet (a usage error, --version) never pays it.
#define QUORLIN_TEXT_FUNCTIONS(X)                     \
    X(cairo_clip)                                     \
    X(cairo_create)                                   \
    X(cairo_destroy)                                  \
    X(cairo_fill)                                     \
    X(cairo_font_options_create)                      \
    X(cairo_font_options_destroy)                     \
    X(cairo_font_options_set_antialias)               \
    X(cairo_font_options_set_hint_metrics)            \
    X(cairo_get_source)                               \
    X(cairo_image_surface_create)                     \
    X(cairo_image_surface_get_data)                   \
    X(cairo_image_surface_get_height)                 \
    X(cairo_image_surface_get_stride)                 \
    X(cairo_image_surface_get_width)                  \
    X(cairo_move_to)                                  \
    X(cairo_paint)                                    \
    X(cairo_pattern_set_extend)                       \
    X(cairo_pattern_set_filter)                       \
    X(cairo_rectangle)                                \
    X(cairo_restore)                                  \
    X(cairo_save)                                     \
    X(cairo_scale)                                    \
    X(cairo_set_source_rgb)                           \
    X(cairo_set_source_surface)                       \
    X(cairo_status)                                   \
    X(cairo_surface_destroy)                          \
    X(cairo_surface_flush)                            \
    X(cairo_surface_mark_dirty)                       \
    X(cairo_surface_status)                           \
    X(cairo_translate)                                \
    X(FcInit)                                         \
    X(g_free)                                         \
    X(g_object_unref)                                 \
    X(g_utf8_make_valid)                              \
    X(pango_attr_insert_hyphens_new)                  \
    X(pango_attr_list_insert)                         \
    X(pango_attr_list_new)                            \
    X(pango_attr_list_unref)                          \
    X(pango_cairo_context_set_font_options)           \
    X(pango_cairo_font_map_new)                       \
    X(pango_cairo_show_layout)                        \
    X(pango_cairo_update_context)                     \
    X(pango_font_description_free)                    \
    X(pango_font_description_from_string)             \
    X(pango_font_description_set_absolute_size)       \
    X(pango_font_map_create_context)                  \
    X(pango_layout_new)                               \
    X(pango_layout_set_alignment)                     \
    X(pango_layout_set_attributes)                    \
    X(pango_layout_set_font_description)              \
    X(pango_layout_set_text)                          \
    X(pango_layout_set_width)                         \
    X(pango_layout_set_wrap)

// The functions, each under its library's own name, so that code calls `text.cairo_create(...)`.
struct TextLibraries {
#define QUORLIN_TEXT_POINTER(name) decltype(&::name) name = nullptr;
    QUORLIN_TEXT_FUNCTIONS(QUORLIN_TEXT_POINTER)
#undef QUORLIN_TEXT_POINTER
};

// The text libraries, loaded by the first call (from any thread; later calls only look); null
// when a library or one of its functions is missing, so that sheets cannot be drawn.
const TextLibraries* textLibraries() noexcept;

}  // namespace quorlin
