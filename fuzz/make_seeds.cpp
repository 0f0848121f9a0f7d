// Writes the seed corpora of the fuzz targets: small files of the layouts each decoder knows.
// Usage: make_fuzz_seeds OUTPUT_FOLDER  (creates OUTPUT_FOLDER/<target>/...)
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/raster_builders.hpp"
#include "support/test_images.hpp"

namespace {

using namespace quorlin;
using namespace quorlin::testing;

void put(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(folder);
    writeFile(folder / name, bytes);
}

void jpegSeeds(const std::filesystem::path& folder) {
    const Raster pixels = patternRaster(17, 11);
    put(folder, "rgb.jpg", makeJpeg(pixels));
    put(folder, "gray.jpg", makeJpeg(pixels, {.color = JpegColor::gray}));
    put(folder, "cmyk.jpg", makeJpeg(pixels, {.color = JpegColor::cmyk}));
    put(folder, "progressive.jpg", makeJpeg(pixels, {.subsampled = false, .progressive = true}));
    put(folder, "exif_icc.jpg", makeJpeg(pixels, {.exif = exifWithOrientation(6), .iccProfile = wideGamutProfile()}));
}

void pngSeeds(const std::filesystem::path& folder) {
    const Raster pixels = patternRaster(13, 9, 200);
    PngImage rgba = rgbaPng(pixels);
    put(folder, "rgba.png", makePng(rgba));
    PngImage withMetadata = rgba;
    withMetadata.iccProfile = wideGamutProfile();
    withMetadata.exif = exifWithOrientation(3, true, false);
    withMetadata.interlaced = true;
    put(folder, "icc_exif_interlaced.png", makePng(withMetadata));
    PngImage gray{.w = 9, .h = 5, .color = PngColor::gray, .bitDepth = 1, .rows = Bytes(10, 0x5A)};
    put(folder, "gray1.png", makePng(gray));
    PngImage palette{.w = 4, .h = 2, .color = PngColor::palette, .bitDepth = 4, .rows = {0x01, 0x23, 0x10, 0x32}};
    palette.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    palette.paletteAlpha = {0, 128};
    put(folder, "palette.png", makePng(palette));
    PngImage deep{.w = 2, .h = 2, .color = PngColor::rgb, .bitDepth = 16, .rows = Bytes(24, 0x80)};
    put(folder, "deep.png", makePng(deep));
    put(folder, "animated.png", makeAnimatedPng({patternRaster(4, 4), patternRaster(4, 4, 9)}));
}

void exifSeeds(const std::filesystem::path& folder) {
    put(folder, "little.exif", exifWithOrientation(6));
    put(folder, "big.exif", exifWithOrientation(8, true));
    put(folder, "bare.exif", exifWithOrientation(2, false, false));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_fuzz_seeds OUTPUT_FOLDER\n", stderr);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    jpegSeeds(out / "jpeg_fuzzer");
    pngSeeds(out / "png_fuzzer");
    exifSeeds(out / "exif_orientation_fuzzer");
    // Every image seed also feeds the whole-pipeline target.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
        if (entry.is_regular_file() && entry.path().parent_path().filename() != "exif_orientation_fuzzer" &&
            entry.path().parent_path().filename() != "decode_fuzzer") {
            std::filesystem::create_directories(out / "decode_fuzzer");
            std::filesystem::copy_file(entry.path(), out / "decode_fuzzer" / entry.path().filename(),
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }
    return 0;
}
