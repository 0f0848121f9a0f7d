/*
 * Builds and takes apart image files for tests: JPEGs through libjpeg, PNGs through libpng or
 * chunk by chunk, ICC profiles through lcms2 and EXIF blocks byte by byte. The libjpeg and libpng
 * error callbacks end in fail(), which aborts, so the code after such a call can go on without a
 * setjmp. Results gather in byte vectors returned by value. pngChunks is the shared parser with
 * which insertPngChunk and makeAnimatedPng find their places, and pngChunk wraps hand-built data
 * with its length and CRC.
 */
#include "support/test_images.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <zlib.h>

namespace quorlin::test_support {

namespace {

// Aborts instead of throwing, because it is also reached from callbacks of C libraries, through
// whose frames an exception must not unwind.
[[noreturn]] void fail(const char* what, const char* detail = "") {
    std::fprintf(stderr, "test image helper failed: %s %s\n", what, detail);
    std::abort();
}

// libjpeg expects error_exit not to return. The text is formatted from the error code and
// parameters that libjpeg left in info->err.
[[noreturn]] void onJpegError(j_common_ptr info) {
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    fail("libjpeg:", message);
}

// libpng, too, expects its error handler not to return.
[[noreturn]] void onPngError(png_structp, png_const_charp message) { fail("libpng:", message); }
void onPngWarning(png_structp, png_const_charp) {}

// Most significant byte first, as PNG stores its integers: 0x01020304 is appended as 01 02 03 04.
void appendBigEndian32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void appendBigEndian16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// Each shifted byte is widened first: left alone it would promote to a signed int, in which 0x80
// << 24 does not fit.
std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Takes over the profile and closes it, so the caller must not use the handle afterwards. The
// first save has no buffer and only reports the size; the second fills a buffer of that size.
Bytes savedProfile(cmsHPROFILE profile) {
    if (profile == nullptr) fail("lcms2: no profile");
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size)) fail("lcms2: cannot size profile");
    Bytes bytes(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) fail("lcms2: cannot save profile");
    cmsCloseProfile(profile);
    // lcms2 stamps the current time into the header; a fixed date makes every call give the
    // same bytes.
    constexpr std::uint8_t fixedDate[12] = {0x07, 0xE4, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};  // 2020-01-01 00:00:00
    // The header's date is six big-endian 16-bit numbers in bytes 24 to 35, hence the check for 36
    // bytes; the year 2020 is 0x07E4.
    if (bytes.size() >= 36) std::copy(std::begin(fixedDate), std::end(fixedDate), bytes.begin() + 24);
    return bytes;
}

// libpng delivers its output in pieces. Each is appended to the Bytes registered as the io
// pointer, which must outlive the writing.
void appendPngWrite(png_structp png, png_bytep data, std::size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Passed instead of null, for which libpng would install its default flush and treat the io
// pointer, here a Bytes, as a FILE.
void flushNothing(png_structp) {}

}  // namespace

// create_directory returns false when the folder already exists, and the loop then draws another
// number. The folder kept is therefore one this object created, which matters because the
// destructor deletes everything in it.
TempDir::TempDir() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("quorlin-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = std::move(candidate);
            return;
        }
    }
    fail("cannot create a temporary folder");
}

// The error_code overload keeps the destructor from throwing on a file system error; a folder that
// cannot be removed stays behind silently.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path writeFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // This also catches a failed open: the stream is then already in its error state and the write
    // does nothing.
    if (!out) fail("cannot write", file.c_str());
    return file;
}

Bytes readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) fail("cannot read", file.c_str());
    // Stream buffer iterators take the bytes raw, without skipping whitespace; an empty file gives
    // an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes truncatedCopy(std::span<const std::uint8_t> bytes, std::size_t length) {
    // A length beyond the end gives the whole input: 100 asked of 40 bytes returns 40.
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes.size())));
}

// Without the prefix the block has 26 bytes: 8 of header, 2 of entry count, 12 of entry and 4 for
// the next IFD's offset. put16 and put32 write in the chosen byte order, which must agree with the
// II or MM mark.
Bytes exifWithOrientation(std::uint16_t orientation, bool bigEndian, bool withPrefix) {
    Bytes out;
    if (withPrefix) out = {'E', 'x', 'i', 'f', 0, 0};
    const auto put16 = [&](std::uint16_t v) {
        if (bigEndian) {
            appendBigEndian16(out, v);
        } else {
            out.push_back(static_cast<std::uint8_t>(v));
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    };
    const auto put32 = [&](std::uint32_t v) {
        if (bigEndian) {
            appendBigEndian32(out, v);
        } else {
            for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    };
    if (bigEndian) {
        out.insert(out.end(), {'M', 'M', 0, 42});
    } else {
        out.insert(out.end(), {'I', 'I', 42, 0});
    }
    // TIFF offsets count from the TIFF header, not from the prefix, so 8 is right with or without
    // "Exif\0\0".
    put32(8);       // IFD0 right after the header
    put16(1);       // one entry
    put16(0x0112);  // orientation
    put16(3);       // SHORT
    put32(1);       // count
    // A SHORT fills the first two bytes of the four-byte value field in either byte order.
    // Orientation 6 becomes 06 00 00 00 in little-endian and 00 06 00 00 in big-endian.
    put16(orientation);
    put16(0);  // rest of the value field
    put32(0);  // no next IFD
    return out;
}

Bytes wideGamutProfile(std::size_t descriptionLength) {
    const cmsCIExyYTRIPLE primaries{{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    // One curve serves all three channels. It is freed once, after the profile has taken its own
    // copy.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(cmsD50_xyY(), &primaries, curves);
    cmsFreeToneCurve(gamma);
    if (profile == nullptr) fail("lcms2: cannot create RGB profile");
    std::string description = "Wide gamut test profile";
    // This only ever lengthens the text: it has 23 characters, so the default of 16 adds nothing,
    // while 100 appends 77 dots.
    if (description.size() < descriptionLength) description.append(descriptionLength - description.size(), '.');
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description.c_str());
    // Replaces the description lcms2 gave the profile. The tag is stored as a copy, so the text
    // can be freed at once.
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    return savedProfile(profile);
}

Bytes grayProfile() {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    // A failed creation is caught by the null check in savedProfile, which also closes the handle.
    return savedProfile(profile);
}

Bytes makeJpeg(const Raster& pixels, const JpegOptions& options) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    error.error_exit = onJpegError;
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);

    const int components = options.color == JpegColor::rgb ? 3 : options.color == JpegColor::gray ? 1 : 4;
    info.image_width = static_cast<JDIMENSION>(pixels.w);
    info.image_height = static_cast<JDIMENSION>(pixels.h);
    info.input_components = components;
    info.in_color_space = options.color == JpegColor::rgb    ? JCS_RGB
                          : options.color == JpegColor::gray ? JCS_GRAYSCALE
                                                             : JCS_CMYK;
    // The defaults depend on in_color_space, so that is set before. Quality, sampling factors and
    // progression alter the defaults and must follow, or they would be overwritten.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, options.quality, TRUE);
    // By default luma is sampled 2x2 against 1x1 for chroma, which is 4:2:0. Setting luma to 1x1
    // as well gives 4:4:4.
    if (options.color == JpegColor::rgb && !options.subsampled) {
        info.comp_info[0].h_samp_factor = 1;
        info.comp_info[0].v_samp_factor = 1;
    }
    if (options.progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // libjpeg accepts extra markers only between the start of compression and the first scanline.
    if (!options.exif.empty()) {
        jpeg_write_marker(&info, JPEG_APP0 + 1, options.exif.data(), static_cast<unsigned>(options.exif.size()));
    }
    if (!options.iccProfile.empty()) {
        jpeg_write_icc_profile(&info, options.iccProfile.data(), static_cast<unsigned>(options.iccProfile.size()));
    }

    std::vector<JSAMPLE> row(static_cast<std::size_t>(pixels.w * components));
    while (info.next_scanline < info.image_height) {
        // The Raster has four bytes a pixel whatever the JPEG takes. For RGB, pixel 2 goes from
        // source bytes 8 to 10 into row bytes 6 to 8, and its alpha is dropped.
        const std::uint8_t* source = pixels.pixels.data() + std::size_t{info.next_scanline} * pixels.w * 4;
        for (std::int64_t x = 0; x < pixels.w; ++x) {
            for (int c = 0; c < components; ++c) row[static_cast<std::size_t>(x * components + c)] = source[x * 4 + c];
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    // Buffer and size are final only after the finish, as libjpeg swaps in a larger buffer when it
    // needs one. The buffer is the caller's to free; destroying the compressor leaves it alone.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

ReferenceDecode referenceJpegDecode(std::span<const std::uint8_t> jpeg, unsigned scaleNum) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    error.error_exit = onJpegError;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // Grayscale stays at one component and everything else is asked for as RGB. libjpeg has no
    // conversion from CMYK to RGB, so a CMYK file ends in onJpegError.
    info.out_color_space = info.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    info.scale_num = scaleNum;
    info.scale_denom = 8;
    jpeg_start_decompress(&info);
    ReferenceDecode out;
    // The output size is read after the start, when scaling is settled; it rounds up, so at
    // scaleNum 4 a width of 101 gives 51.
    out.w = info.output_width;
    out.h = info.output_height;
    out.components = info.output_components;
    const std::size_t stride = std::size_t{info.output_width} * static_cast<std::size_t>(info.output_components);
    out.samples.resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        // Rows are decoded straight into their place in the result; libjpeg advances
        // output_scanline itself.
        JSAMPROW rows[1] = {out.samples.data() + std::size_t{info.output_scanline} * stride};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    // libjpeg treats damaged data, such as a scan cut short, as a warning and decodes on. The
    // count is read after the finish, so that it covers the whole file.
    if (error.num_warnings != 0) fail("libjpeg: reference decode warned");
    jpeg_destroy_decompress(&info);
    return out;
}

PngImage rgbaPng(const Raster& pixels) {
    PngImage image;
    image.w = pixels.w;
    image.h = pixels.h;
    image.color = PngColor::rgba;
    // The pixels are copied unchanged: they are already packed RGBA rows, and PngImage's default
    // depth of 8 bits fits them.
    image.rows.assign(pixels.pixels.begin(), pixels.pixels.end());
    return image;
}

Bytes makePng(const PngImage& image) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    png_infop info = png_create_info_struct(png);
    if (png == nullptr || info == nullptr) fail("libpng: cannot create writer");
    Bytes out;
    png_set_write_fn(png, &out, appendPngWrite, flushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.w), static_cast<png_uint_32>(image.h), image.bitDepth,
                 static_cast<int>(image.color), image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!image.palette.empty()) {
        std::vector<png_color> palette;
        for (const auto& entry : image.palette) palette.push_back({entry[0], entry[1], entry[2]});
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    }
    // One call serves both forms of tRNS: a list of alphas for a palette, or a single key colour.
    // Element 0 fills both gray and red, because libpng uses whichever suits the image's colour
    // type.
    if (!image.paletteAlpha.empty() || image.transparentKey) {
        png_color_16 key{};
        if (image.transparentKey) {
            key.gray = (*image.transparentKey)[0];
            key.red = (*image.transparentKey)[0];
            key.green = (*image.transparentKey)[1];
            key.blue = (*image.transparentKey)[2];
        }
        png_set_tRNS(png, info, image.paletteAlpha.empty() ? nullptr : image.paletteAlpha.data(),
                     static_cast<int>(image.paletteAlpha.size()), image.transparentKey ? &key : nullptr);
    }
    if (!image.iccProfile.empty()) {
        png_set_iCCP(png, info, "test profile", PNG_COMPRESSION_TYPE_BASE, image.iccProfile.data(),
                     static_cast<png_uint_32>(image.iccProfile.size()));
    }
    if (image.srgb) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    if (!image.exif.empty()) {
        // libpng's parameter is a pointer to mutable bytes, which the const image cannot give,
        // hence the copy.
        Bytes exif = image.exif;
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
    }
    png_write_info(png, info);
    // Adam7 gives 7 passes, otherwise there is 1. libpng picks each pass's pixels out of full
    // rows, so every pass sends all rows again.
    const int passes = png_set_interlace_handling(png);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    // libpng reads rowBytes from each row pointer and cannot see where the vector ends, so the
    // size must match exactly. Five gray pixels of 1 bit take 1 byte a row.
    if (image.rows.size() != rowBytes * static_cast<std::size_t>(image.h)) fail("makePng: rows of the wrong size");
    for (int pass = 0; pass < passes; ++pass) {
        for (std::int64_t y = 0; y < image.h; ++y) {
            png_write_row(png, image.rows.data() + static_cast<std::size_t>(y) * rowBytes);
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes pngChunk(std::string_view type, std::span<const std::uint8_t> data) {
    Bytes out;
    appendBigEndian32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers type and data but not the length field, so it starts at byte 4.
    const auto crc = crc32(0, out.data() + 4, static_cast<uInt>(out.size() - 4));
    appendBigEndian32(out, static_cast<std::uint32_t>(crc));
    return out;
}

std::vector<ChunkPlace> pngChunks(std::span<const std::uint8_t> png) {
    std::vector<ChunkPlace> chunks;
    // The walk starts after the 8-byte signature, and each chunk takes 12 bytes besides its data:
    // IHDR at 8 with 13 data bytes puts the next chunk at 33. Lengths are taken as stated and CRCs
    // are not checked.
    std::size_t offset = 8;
    while (offset + 12 <= png.size()) {
        const std::uint32_t length = bigEndian32(png.data() + offset);
        chunks.push_back({std::string(png.begin() + static_cast<std::ptrdiff_t>(offset + 4),
                                      png.begin() + static_cast<std::ptrdiff_t>(offset + 8)),
                          offset, length});
        offset += std::size_t{length} + 12;
    }
    return chunks;
}

Bytes insertPngChunk(std::span<const std::uint8_t> png, std::string_view before, std::span<const std::uint8_t> chunk) {
    for (const auto& place : pngChunks(png)) {
        if (place.type == before) {
            // The old chunks are copied unchanged on both sides, so their CRCs still hold.
            Bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(place.offset));
            out.insert(out.end(), chunk.begin(), chunk.end());
            out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(place.offset), png.end());
            return out;
        }
    }
    fail("insertPngChunk: no such chunk", std::string(before).c_str());
}

Bytes encodedPng(const Raster& raster, const PngEncoding& encoding) {
    class Gathered final : public PngByteSink {
    public:
        bool write(std::span<const std::uint8_t> piece) override {
            bytes.insert(bytes.end(), piece.begin(), piece.end());
            return true;
        }
        Bytes bytes;
    };
    const auto view = image(raster);
    Gathered png;
    // A malformed Raster and a failed encode both end the test here.
    if (!view || !writePng(*view, encoding, png)) fail("the encoder refuses the test raster");
    return png.bytes;
}

Bytes largeClearPng(std::uint32_t width, std::uint32_t height) {
    const auto bigEndian = [](std::uint32_t value) {
        return Bytes{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                     static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    };
    Bytes header = bigEndian(width);
    const auto heightBytes = bigEndian(height);
    header.insert(header.end(), heightBytes.begin(), heightBytes.end());
    // Eight bits a sample, colour type 6 (RGBA), the standard compression and filter methods, no
    // interlacing.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    z_stream stream{};
    if (deflateInit(&stream, 1) != Z_OK) return {};
    Bytes compressed;
    // One buffer serves every row: a filter type byte of 0 (none), then the pixels.
    std::vector<std::uint8_t> row(1 + std::size_t{width} * 4, 0);
    std::vector<std::uint8_t> out(1 << 16);
    for (std::uint32_t y = 0; y < height; ++y) {
        // The first pixel's RGBA lies in row[1] to row[4]. Since the buffer is reused, the 255 of
        // row 0 has to be cleared again for row 1.
        row[4] = y == 0 ? 255 : 0;  // the first pixel's alpha
        stream.next_in = row.data();
        stream.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer may mean that more is waiting, so deflate runs until it leaves
        // room. By then the row's input is used up and the buffer may change. On the last row,
        // Z_FINISH makes the same loop drain the end of the stream.
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            compressed.insert(compressed.end(), out.data(), out.data() + (out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const auto& chunk : {pngChunk("IHDR", header), pngChunk("IDAT", compressed), pngChunk("IEND", {})}) {
        png.insert(png.end(), chunk.begin(), chunk.end());
    }
    return png;
}

// Starts from a still PNG of the first frame and adds the animation chunks on the way through its
// chunks. fcTL and fdAT share one running sequence number: three frames give fcTL 0, fcTL 1, fdAT
// 2, fcTL 3, fdAT 4. The first frame's IDAT carries no number.
Bytes makeAnimatedPng(const std::vector<Raster>& frames) {
    if (frames.empty()) fail("makeAnimatedPng: no frame");
    const auto frameControl = [&](std::uint32_t sequence, const Raster& frame) {
        Bytes data;
        appendBigEndian32(data, sequence);
        appendBigEndian32(data, static_cast<std::uint32_t>(frame.w));
        appendBigEndian32(data, static_cast<std::uint32_t>(frame.h));
        appendBigEndian32(data, 0);   // x offset
        appendBigEndian32(data, 0);   // y offset
        appendBigEndian16(data, 1);   // delay numerator
        appendBigEndian16(data, 10);  // delay denominator
        data.push_back(0);            // dispose: none
        data.push_back(0);            // blend: source
        return pngChunk("fcTL", data);
    };
    const auto imageData = [](const Bytes& png) {
        Bytes data;
        for (const auto& place : pngChunks(png)) {
            if (place.type != "IDAT") continue;
            // Skips the length and type fields. The image data may be split over several IDAT
            // chunks; joined, they are the one zlib stream that goes into a single fdAT.
            const auto begin = png.begin() + static_cast<std::ptrdiff_t>(place.offset + 8);
            data.insert(data.end(), begin, begin + static_cast<std::ptrdiff_t>(place.dataLength));
        }
        return data;
    };

    const Bytes first = makePng(rgbaPng(frames[0]));
    Bytes out;
    std::uint32_t sequence = 0;
    for (const auto& place : pngChunks(first)) {
        const auto begin = first.begin() + static_cast<std::ptrdiff_t>(place.offset);
        const auto end = begin + static_cast<std::ptrdiff_t>(place.dataLength + 12);
        if (place.type == "IHDR") {
            // Copies from the start of the file, not of the chunk, to bring the signature along.
            out.assign(first.begin(), end);
            Bytes control;
            appendBigEndian32(control, static_cast<std::uint32_t>(frames.size()));
            appendBigEndian32(control, 0);  // loop forever
            const Bytes acTL = pngChunk("acTL", control);
            out.insert(out.end(), acTL.begin(), acTL.end());
            // An fcTL ahead of IDAT is what makes the default image the first frame of the
            // animation.
            const Bytes fcTL = frameControl(sequence++, frames[0]);
            out.insert(out.end(), fcTL.begin(), fcTL.end());
        } else if (place.type == "IEND") {
            // The other frames go in just before IEND, and so after the first frame's image data.
            for (std::size_t i = 1; i < frames.size(); ++i) {
                const Bytes fcTL = frameControl(sequence++, frames[i]);
                out.insert(out.end(), fcTL.begin(), fcTL.end());
                Bytes fdAT;
                appendBigEndian32(fdAT, sequence++);
                const Bytes data = imageData(makePng(rgbaPng(frames[i])));
                fdAT.insert(fdAT.end(), data.begin(), data.end());
                const Bytes chunk = pngChunk("fdAT", fdAT);
                out.insert(out.end(), chunk.begin(), chunk.end());
            }
            out.insert(out.end(), begin, end);
        } else {
            out.insert(out.end(), begin, end);
        }
    }
    return out;
}

std::optional<Bytes> pngIccProfile(std::span<const std::uint8_t> png) {
    struct Cursor {
        std::span<const std::uint8_t> bytes;
        std::size_t offset = 0;
    } cursor{png};
    png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    png_infop info = png_create_info_struct(reader);
    // libpng takes a plain function pointer, so the lambda captures nothing and finds the cursor
    // through the io pointer.
    png_set_read_fn(reader, &cursor, [](png_structp p, png_bytep out, std::size_t length) {
        auto* c = static_cast<Cursor*>(png_get_io_ptr(p));
        // Compares with the bytes left: offset never passes the size, so the subtraction cannot
        // wrap, as offset + length might.
        if (length > c->bytes.size() - c->offset) png_error(p, "read past the end");
        std::memcpy(out, c->bytes.data() + c->offset, length);
        c->offset += length;
    });
    // Reads only the chunks ahead of the image data, so no pixels are decoded.
    png_read_info(reader, info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    std::optional<Bytes> result;
    // The profile's memory belongs to libpng's info struct, so it is copied before that is
    // destroyed.
    if (png_get_iCCP(reader, info, &name, &compression, &profile, &length) != 0) result = Bytes(profile, profile + length);
    png_destroy_read_struct(&reader, &info, nullptr);
    return result;
}

}  // namespace quorlin::test_support
