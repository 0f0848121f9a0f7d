#pragma once

// Small photo files and folders for the batch tests, written with the codec libraries directly so
// that the tests do not depend on the encoder under test.

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "image/raster.hpp"

namespace quorlin::test_support {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        path_ = std::filesystem::temp_directory_path() /
                ("quorlin-batch-test-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path_);
        path_ = std::filesystem::canonical(path_);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};

inline void makeParent(const std::filesystem::path& file) { std::filesystem::create_directories(file.parent_path()); }

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    makeParent(file);
    std::ofstream out(file, std::ios::binary);
    out << bytes;
}

inline std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Straight RGBA bytes with a pattern that differs per pixel and per `seed`.
inline std::vector<std::uint8_t> patternRgba(int w, int h, int seed = 0, std::uint8_t alpha = 255) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w * h * 4));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            auto* p = bytes.data() + (y * w + x) * 4;
            p[0] = static_cast<std::uint8_t>(x * 4 + seed * 31);
            p[1] = static_cast<std::uint8_t>(y * 5 + seed * 17);
            p[2] = static_cast<std::uint8_t>((x ^ y) * 3 + seed);
            p[3] = alpha;
        }
    }
    return bytes;
}

// An 8-bit RGBA PNG, or a 16-bit one when `sixteenBit`.
inline void writePng(const std::filesystem::path& file, int w, int h, const std::vector<std::uint8_t>& rgba,
                     bool sixteenBit = false) {
    makeParent(file);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    if (sixteenBit) {
        image.format = PNG_FORMAT_LINEAR_RGB_ALPHA;
        std::vector<std::uint16_t> wide(rgba.size());
        for (std::size_t i = 0; i < rgba.size(); ++i) wide[i] = static_cast<std::uint16_t>(rgba[i] * 257);
        png_image_write_to_file(&image, file.c_str(), 0, wide.data(), 0, nullptr);
    } else {
        image.format = PNG_FORMAT_RGBA;
        png_image_write_to_file(&image, file.c_str(), 0, rgba.data(), 0, nullptr);
    }
}

inline void writePhotoPng(const std::filesystem::path& file, int w = 64, int h = 48, int seed = 0) {
    writePng(file, w, h, patternRgba(w, h, seed));
}

// A logo: an opaque block with a fully transparent border of `border` pixels.
inline void writeLogoPng(const std::filesystem::path& file, int w = 40, int h = 20, int border = 4) {
    auto rgba = patternRgba(w, h, 7);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool edge = x < border || y < border || x >= w - border || y >= h - border;
            auto* p = rgba.data() + (y * w + x) * 4;
            if (edge) p[0] = p[1] = p[2] = p[3] = 0;
        }
    }
    writePng(file, w, h, rgba);
}

// A baseline JPEG, RGB or (when `cmyk`) Adobe-style CMYK, with an EXIF orientation when it is
// not 0.
inline void writeJpeg(const std::filesystem::path& file, int w, int h, int orientation = 0, bool cmyk = false,
                      int seed = 0) {
    makeParent(file);
    const auto rgba = patternRgba(w, h, seed);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    FILE* out = std::fopen(file.c_str(), "wb");
    jpeg_stdio_dest(&info, out);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = cmyk ? 4 : 3;
    info.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    if (orientation != 0) {
        const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                      0, 0, 0, 1, 0, static_cast<unsigned char>(orientation), 0, 0, 0, 0, 0, 0};
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
    }
    std::vector<unsigned char> row(static_cast<std::size_t>(w * info.input_components));
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < w; ++x) {
            const auto* p = rgba.data() + (y * w + x) * 4;
            for (int c = 0; c < info.input_components; ++c) {
                row[static_cast<std::size_t>(x * info.input_components + c)] = c < 3 ? p[c] : 40;
            }
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(out);
}

// Everything under a folder: for each entry its kind, content (file bytes or link target) and
// modification time, so that a test can show that a run left the photos folder untouched.
struct EntryState {
    unsigned mode = 0;
    std::string content;
    std::int64_t mtimeSeconds = 0;
    std::int64_t mtimeNanoseconds = 0;
    friend bool operator==(const EntryState&, const EntryState&) = default;
};

inline std::map<std::string, EntryState> snapshot(const std::filesystem::path& folder) {
    std::map<std::string, EntryState> entries;
    for (auto it = std::filesystem::recursive_directory_iterator(folder); it != std::filesystem::end(it); ++it) {
        struct stat properties {};
        ::lstat(it->path().c_str(), &properties);
        EntryState state{properties.st_mode, {}, properties.st_mtim.tv_sec, properties.st_mtim.tv_nsec};
        if (S_ISREG(properties.st_mode)) state.content = readBytes(it->path());
        if (S_ISLNK(properties.st_mode)) state.content = std::filesystem::read_symlink(it->path()).string();
        entries[std::filesystem::relative(it->path(), folder).string()] = state;
    }
    return entries;
}

// The relative paths of every entry under a folder, sorted.
inline std::vector<std::string> entriesUnder(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        names.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The lines of a text, without their line feeds.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace quorlin::test_support
