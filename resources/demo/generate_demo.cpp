// Writes the demo photos folder and logo used by scripts/demo: a few small procedurally drawn
// scenes in several formats (one JPEG stored sideways with EXIF orientation 6, a grayscale JPEG,
// a PNG, a WebP and a TIFF in a subfolder) and a logo PNG with a transparent border.
//   quorlin-demo-generator <resources/demo folder>

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Rgb = std::array<double, 3>;
using Scene = std::function<Rgb(double u, double v)>;  // u, v in 0..1, v downward

// Clamping happens before the narrowing cast; otherwise 1.01 would round to 258 and wrap to 2, a
// near-black byte in a bright area.
std::uint8_t byteOf(double value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value * 255.0), 0L, 255L)); }

// Since t is clamped, scenes can pass unbounded ramps such as v * 1.6 and simply stay at b once
// the ramp passes 1.
Rgb mix(const Rgb& a, const Rgb& b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

// A sunset over the sea: sky gradient, sun disc, its reflection broken by waves.
Rgb harbour(double u, double v) {
    const Rgb high{0.16, 0.22, 0.48}, low{0.98, 0.62, 0.34}, sea{0.05, 0.18, 0.30};
    const double horizon = 0.58;
    // Scaling v by 0.66, close to 320 / 480, makes the disc look round in the 480 x 320 picture: a
    // radius of 0.07 is about 34 pixels both ways.
    const double sun = std::hypot(u - 0.62, (v - 0.46) * 0.66);
    if (v < horizon) {
        Rgb sky = mix(high, low, v / horizon);
        // The sixth power keeps the disc's colour nearly pure until close to the rim: halfway out
        // the sky's share is only 0.5^6, about 1.6 %.
        if (sun < 0.07) return mix(Rgb{1.0, 0.93, 0.70}, sky, std::pow(sun / 0.07, 6));
        return mix(sky, Rgb{1.0, 0.8, 0.5}, 0.35 * std::exp(-sun * 9));
    }
    const double depth = (v - horizon) / (1 - horizon);
    // The sea spans 0.42 of v, so 180 radians per unit give about 12 wave bands; the inner sine
    // shifts their phase along u, which bends them.
    const double wave = 0.5 + 0.5 * std::sin(v * 180 + std::sin(u * 23) * 2);
    Rgb water = mix(mix(low, sea, 0.55), sea, depth);
    // A column of light centred under the sun at u = 0.62, broken up by the waves and fading to
    // nothing at the bottom edge.
    const double glitter = std::exp(-std::pow((u - 0.62) * 9, 2)) * wave * (1 - depth);
    return mix(water, Rgb{1.0, 0.85, 0.6}, glitter);
}

// Rolling green hills under a pale sky.
Rgb hills(double u, double v) {
    const Rgb sky = mix(Rgb{0.55, 0.75, 0.95}, Rgb{0.88, 0.93, 0.98}, v * 1.6);
    const double ridge1 = 0.52 + 0.07 * std::sin(u * 7.0 + 1.0);
    const double ridge2 = 0.66 + 0.05 * std::sin(u * 11.0 + 4.0);
    // The nearer hill must be tested first. ridge2 stays within 0.61..0.71 and ridge1 within
    // 0.45..0.59, so every point below ridge2 is also below ridge1 and the farther hill would
    // otherwise cover it.
    if (v > ridge2) return mix(Rgb{0.30, 0.55, 0.20}, Rgb{0.18, 0.36, 0.12}, (v - ridge2) * 3);
    if (v > ridge1) return mix(Rgb{0.45, 0.62, 0.32}, Rgb{0.32, 0.48, 0.24}, (v - ridge1) * 5);
    const double cloud = std::exp(-std::pow((u - 0.3) * 6, 2) - std::pow((v - 0.2) * 14, 2));
    return mix(sky, Rgb{1, 1, 1}, cloud);
}

// City lights at night: dark sky, rows of warm windows.
Rgb lights(double u, double v) {
    const Rgb night = mix(Rgb{0.02, 0.03, 0.10}, Rgb{0.12, 0.10, 0.22}, v);
    // Splits the width into 14 buildings and derives each height from its column number alone, so
    // all pixels of a building agree and every run draws the same city. The fmod lies between -1
    // and 1, the floor therefore gives 0..7, and the skyline falls between 0.45 and 0.625.
    const double skyline = 0.45 + 0.2 * std::floor(std::fmod(std::sin(std::floor(u * 14) * 12.9898) * 43758.5, 1.0) * 4 + 4) / 8;
    if (v < skyline) return night;
    // Each cell of a 140 x 90 grid has a window in its upper left part. The last test hashes the
    // cell's numbers to decide whether it is lit; fmod keeps the sign of the sine, so negative
    // results leave the window dark.
    const bool window = std::fmod(u * 140, 1.0) < 0.45 && std::fmod(v * 90, 1.0) < 0.5 &&
                        std::fmod(std::sin(std::floor(u * 140) * 7.1 + std::floor(v * 90) * 3.3) * 999.0, 1.0) > 0.1;
    return window ? Rgb{0.98, 0.80, 0.45} : Rgb{0.06, 0.06, 0.09};
}

// A field of stripes in perspective, drawn portrait and stored sideways.
Rgb field(double u, double v) {
    if (v < 0.35) return mix(Rgb{0.40, 0.60, 0.90}, Rgb{0.85, 0.90, 0.95}, v / 0.35);
    const double depth = (v - 0.35) / 0.65;
    // Dividing by depth makes the stripes fan out from u = 0.5: the factor on u falls from 800 at
    // the horizon to about 38 at the bottom. The 0.05 keeps the divisor above zero where depth is
    // 0.
    const double stripe = std::sin((u - 0.5) / (0.05 + depth) * 40);
    return mix(Rgb{0.85, 0.70, 0.25}, Rgb{0.55, 0.40, 0.12}, 0.5 + 0.5 * stripe);
}

// Samples the scene at pixel centres, so u and v stay strictly between 0 and 1. The rows are
// packed without padding, which the writers below count on when they compute row positions.
std::vector<std::uint8_t> render(const Scene& scene, int w, int h) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w * h * 3));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const auto c = scene((x + 0.5) / w, (y + 0.5) / h);
            for (int k = 0; k < 3; ++k) rgb[static_cast<std::size_t>((y * w + x) * 3 + k)] = byteOf(c[k]);
        }
    }
    return rgb;
}

// The displayed image turned a quarter to the left, the way a camera held upright stores it
// when it records orientation 6.
std::vector<std::uint8_t> storedForOrientation6(const std::vector<std::uint8_t>& shown, int w, int h) {
    std::vector<std::uint8_t> stored(shown.size());
    // stored is h wide and w high; displayed pixel (x, y) comes from stored (y, h' - 1 - x).
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // For a 320 x 480 picture the shown top right pixel (319, 0) lands at stored (0, 0)
            // and the top left one at (0, 319). The stored row length is h, hence sy * h below.
            const int sx = y;
            const int sy = w - 1 - x;
            for (int k = 0; k < 3; ++k) {
                stored[static_cast<std::size_t>((sy * h + sx) * 3 + k)] = shown[static_cast<std::size_t>((y * w + x) * 3 + k)];
            }
        }
    }
    return stored;
}

// `pixels` holds w * components bytes per row, and w and h are the stored size, not the displayed
// one. Orientation 0 writes no EXIF block. A false result reports a failed open or close;
// libjpeg's standard error handler ends the process on its own fatal errors.
bool writeJpeg(const std::filesystem::path& file, const std::vector<std::uint8_t>& pixels, int w, int h,
               int components, int orientation) {
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return false;
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that is set before; they also reset the
    // quantisation tables, so the quality must come after.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 82, TRUE);
    jpeg_start_compress(&info, TRUE);
    // libjpeg takes extra markers only between jpeg_start_compress and the first scanline. The
    // orientation fills a single byte of the block.
    if (orientation != 0) {
        const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                      0, 0, 0, 1, 0, static_cast<unsigned char>(orientation), 0, 0, 0, 0, 0, 0};
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
    }
    // jpeg_write_scanlines advances next_scanline itself, which is what ends this loop. The
    // const_cast is there because JSAMPROW is not const.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + static_cast<std::size_t>(info.next_scanline) *
                                                                static_cast<std::size_t>(w * components));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The close flushes what stdio still buffers, so a full disk may show up only here.
    return std::fclose(out) == 0;
}

bool writePng(const std::filesystem::path& file, const std::vector<std::uint8_t>& pixels, int w, int h, bool alpha) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    // A row stride of 0 tells libpng the rows are packed. PNG_FORMAT_RGBA means straight alpha,
    // which is how logo() stores its colours.
    return png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

bool writeWebp(const std::filesystem::path& file, const std::vector<std::uint8_t>& rgb, int w, int h) {
    std::uint8_t* encoded = nullptr;
    // The encoder allocates the output and returns 0 on failure; after success the buffer belongs
    // to this function and must go back through WebPFree.
    const auto size = WebPEncodeRGB(rgb.data(), w, h, w * 3, 80.0f, &encoded);
    if (size == 0) return false;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(encoded), static_cast<std::streamsize>(size));
    WebPFree(encoded);
    return static_cast<bool>(out);
}

bool writeTiff(const std::filesystem::path& file, const std::vector<std::uint8_t>& rgb, int w, int h) {
    TIFF* tiff = TIFFOpen(file.c_str(), "w");
    if (tiff == nullptr) return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(w));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(h));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Compression has to be set before the predictor, because libtiff knows the predictor tag only
    // once the codec is chosen. Predictor 2 stores differences between neighbouring pixels, which
    // deflate packs better.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, 2);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(h));
    bool ok = true;
    // The first failed row ends the loop, but the handle is still closed below.
    for (int y = 0; y < h && ok; ++y) {
        ok = TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(rgb.data() + static_cast<std::size_t>(y * w * 3)),
                               static_cast<std::uint32_t>(y), 0) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

// A badge: a rounded rectangle with a ring and three bars, anti-aliased, inside a fully
// transparent border that the batch crops away.
std::vector<std::uint8_t> logo(int w, int h, int border) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w * h * 4), 0);
    const double left = border, top = border, right = w - border, bottom = h - border, radius = 14;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            // (cx, cy) is the nearest point of the badge's rectangle shrunk by the radius, so the
            // distance to it minus the radius tells how far a pixel lies outside the rounded edge.
            // With border 18, column 17 gives 0.5 and coverage 0, column 18 gives -0.5 and
            // coverage 1; partial values arise at the corners. The clamps need a badge at least 28
            // pixels wide and high.
            const double cx = std::clamp(px, left + radius, right - radius);
            const double cy = std::clamp(py, top + radius, bottom - radius);
            const double outside = std::hypot(px - cx, py - cy) - radius;
            const double coverage = std::clamp(0.5 - outside, 0.0, 1.0);
            if (coverage <= 0) continue;
            Rgb color{0.10, 0.12, 0.16};
            // Distance from a circle of radius 15; the test below colours the band from 11.5 to
            // 18.5 pixels around its centre.
            const double ring = std::abs(std::hypot(px - (left + 30), py - h / 2.0) - 15);
            if (ring < 3.5) color = {0.98, 0.74, 0.20};
            for (int bar = 0; bar < 3; ++bar) {
                // With border 18 the bars start at y = 36, 50 and 64, and each ends 22 pixels
                // further left than the one above.
                const double barTop = top + 18 + bar * 14;
                if (px > left + 58 && px < right - 14 - bar * 22 && py > barTop && py < barTop + 7) {
                    color = {0.95, 0.95, 0.95};
                }
            }
            auto* p = rgba.data() + static_cast<std::size_t>((y * w + x) * 4);
            p[0] = byteOf(color[0]);
            p[1] = byteOf(color[1]);
            p[2] = byteOf(color[2]);
            // Only alpha carries the coverage, the colours stay unscaled. Even the solid parts are
            // slightly translucent: 0.92 becomes 235.
            p[3] = byteOf(coverage * 0.92);
        }
    }
    return rgba;
}

}  // namespace

// Returns 2 for wrong usage, 1 when a writer reported failure and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorlin-demo-generator <demo folder>\n");
        return 2;
    }
    const std::filesystem::path demo = argv[1];
    const auto photos = demo / "photos";
    // Creates `photos` along with its subfolder and accepts folders that already exist, so the
    // generator can be run again.
    std::filesystem::create_directories(photos / "night");
    bool ok = true;

    // `&=` does not short-circuit, so a failed file does not keep the later ones from being
    // written.
    ok &= writeJpeg(photos / "harbour.jpg", render(harbour, 480, 320), 480, 320, 3, 0);
    // Shown 320 x 480 (portrait); stored 480 x 320 with orientation 6.
    ok &= writeJpeg(photos / "field_portrait.JPG", storedForOrientation6(render(field, 320, 480), 320, 480), 480, 320,
                    3, 6);
    auto gray = render(harbour, 400, 260);
    std::vector<std::uint8_t> luma(gray.size() / 3);
    for (std::size_t i = 0; i < luma.size(); ++i) {
        // The weights add up to 100, so white stays 255 and the result fits a byte; the division
        // rounds down.
        luma[i] = static_cast<std::uint8_t>((gray[i * 3] * 30 + gray[i * 3 + 1] * 59 + gray[i * 3 + 2] * 11) / 100);
    }
    ok &= writeJpeg(photos / "harbour_gray.jpeg", luma, 400, 260, 1, 0);
    ok &= writePng(photos / "hills.png", render(hills, 320, 220), 320, 220, false);
    ok &= writeWebp(photos / "night/lights.webp", render(lights, 400, 260), 400, 260);
    ok &= writeTiff(photos / "night/field.tif", render(field, 240, 180), 240, 180);
    std::ofstream(photos / "notes.txt") << "Not a photo: the batch skips this file.\n";
    ok &= writePng(demo / "logo.png", logo(200, 100, 18), 200, 100, true);

    if (!ok) {
        std::fprintf(stderr, "quorlin-demo-generator: could not write the demo files\n");
        return 1;
    }
    return 0;
}
