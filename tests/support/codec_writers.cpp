/*
 * Builds image files for tests, in TIFF, WebP, BMP, GIF and HEIF, along with an ICC profile, and
 * returns each as a byte vector. TIFF passes through a file in a temporary folder, the other
 * libraries write into memory, and BMP is put together field by field. The results can be chained:
 * strips from tiffCodedStrips fit a TIFF page's codedStrips, and encodeWebp makes the images that
 * webpWithChunks and webpAnimation wrap. A library call checked with require ends the program when
 * it fails, while encodeHeif reports a missing encoder or a failed encoding as an empty optional.
 */
#include "support/codec_writers.hpp"

#include <lcms2.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "image/handle.hpp"
#include "support/test_images.hpp"

namespace quorlin::test_support {
namespace {

// Unlike assert, this evaluates its argument in every build, so calls that do the real work can be
// placed inside it.
void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "test writer failed: %s\n", what);
        std::abort();
    }
}

// Low byte first, whatever the machine's own order; bits above the 16th are dropped, so 0x12345
// becomes 45 23.
void put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

// Makes an RGB profile from a white point, three primaries and a gamma of 2.2. Saving runs twice:
// with no buffer it only reports the size, then it fills a buffer of that size.
Bytes displayProfile() {
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    // All three channels share one curve, so it is freed once, below.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes out(size);
    cmsSaveProfileToMem(profile, out.data(), &size);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(gamma);
    return out;
}

// Writes one directory per page. The tags come first, since libtiff needs them to lay out the
// data; then the pixels go out by one of three ways: as tiles, as strips that are already coded,
// or as strips that libtiff encodes.
Bytes writeTiff(const std::vector<TiffPage>& pages, TiffFormat format) {
    const TempDir folder;
    const auto file = folder / "image.tif";
    // The 8 asks for BigTIFF, and l or b sets the byte order; plain w gives a classic TIFF in the
    // machine's own order.
    const char* mode = format == TiffFormat::bigLittleEndian ? "w8l" : format == TiffFormat::bigBigEndian ? "w8b" : "w";
    TIFF* tif = TIFFOpen(file.c_str(), mode);
    require(tif != nullptr, "TIFFOpen");
    for (const auto& page : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, page.planar);
        // Must come before the JPEG settings below, which libtiff knows only once the JPEG codec
        // has been chosen.
        TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
        if (!page.extraSamples.empty()) {
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(page.extraSamples.size()),
                         page.extraSamples.data());
        }
        if (!page.colormap.empty()) {
            // The map holds all reds, then all greens, then all blues: with 768 entries n is 256,
            // and the parts start at 0, 256 and 512.
            const auto n = page.colormap.size() / 3;
            TIFFSetField(tif, TIFFTAG_COLORMAP, page.colormap.data(), page.colormap.data() + n,
                         page.colormap.data() + 2 * n);
        }
        // Zero leaves the tag out of the file.
        if (page.orientation != 0) TIFFSetField(tif, TIFFTAG_ORIENTATION, page.orientation);
        if (!page.icc.empty()) {
            // TIFFSetField is variadic and reads a 32-bit count here, so the cast is needed where
            // size_t is wider.
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(page.icc.size()), page.icc.data());
        }
        // The TIFF default for YCbCr is 2 by 2 subsampling, but the page data holds every sample
        // for every pixel.
        if (page.photometric == PHOTOMETRIC_YCBCR && page.compression != COMPRESSION_JPEG) {
            TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
        }
        if (page.compression == COMPRESSION_JPEG) {
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
            // The page supplies RGB rows, and the codec converts them itself if the file is to
            // hold YCbCr.
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        if (pages.size() > 1) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);

        // With separate planes the data holds one whole plane after another: 3 samples in 300
        // bytes make planes of 100 bytes each.
        const std::size_t planes = page.planar == PLANARCONFIG_SEPARATE ? page.samples : 1;
        const std::size_t perPlane = page.data.size() / planes;
        const Bytes& data = page.data;
        if (page.tileSize != 0) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, page.tileSize);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, page.tileSize);
            const std::size_t rowBytes = perPlane / page.height;
            // A whole number of bytes, so tiled pages need pixels of at least 8 bits per plane;
            // with less this would be 0 and nothing would be copied.
            const std::size_t pixelBytes = rowBytes / page.width;
            Bytes tile(static_cast<std::size_t>(TIFFTileSize(tif)));
            for (std::size_t plane = 0; plane < planes; ++plane) {
                for (std::uint32_t y = 0; y < page.height; y += page.tileSize) {
                    for (std::uint32_t x = 0; x < page.width; x += page.tileSize) {
                        // Tiles at the right and bottom edges reach past the image. At width 100
                        // and tile size 64 the second tile has 36 real columns and 28 of this
                        // filler, which shows up if a reader takes padding for pixels. Filling
                        // anew also removes the previous tile's pixels.
                        std::fill(tile.begin(), tile.end(), 0xEE);
                        for (std::uint32_t row = 0; row < page.tileSize && y + row < page.height; ++row) {
                            for (std::uint32_t col = 0; col < page.tileSize && x + col < page.width; ++col) {
                                for (std::size_t b = 0; b < pixelBytes; ++b) {
                                    // The tile's rows are tileSize pixels long and the page's rows
                                    // are width pixels long, so each side needs its own row step.
                                    tile[(row * page.tileSize + col) * pixelBytes + b] =
                                        data[plane * perPlane + (y + row) * rowBytes + (x + col) * pixelBytes + b];
                                }
                            }
                        }
                        require(TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, static_cast<std::uint16_t>(plane)),
                                                     tile.data(), static_cast<tmsize_t>(tile.size())) >= 0,
                                "TIFFWriteEncodedTile");
                    }
                }
            }
        } else if (!page.codedStrips.empty()) {
            // Strips that are already coded go in unchanged. Without a given strip height, one
            // strip is declared to cover the whole page.
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.rowsPerStrip != 0 ? page.rowsPerStrip : page.height);
            for (std::size_t strip = 0; strip < page.codedStrips.size(); ++strip) {
                // The library takes a pointer to writable bytes, while the page is const.
                Bytes copy = page.codedStrips[strip];
                require(TIFFWriteRawStrip(tif, static_cast<std::uint32_t>(strip), copy.data(),
                                          static_cast<tmsize_t>(copy.size())) >= 0,
                        "TIFFWriteRawStrip");
            }
        } else {
            // The default is a single strip for JPEG and one row per strip for everything else.
            const std::uint32_t rowsPerStrip =
                page.rowsPerStrip != 0 ? page.rowsPerStrip : page.compression == COMPRESSION_JPEG ? page.height : 1U;
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
            const std::size_t rowBytes = perPlane / page.height;
            for (std::size_t plane = 0; plane < planes; ++plane) {
                for (std::uint32_t y = 0; y < page.height; y += rowsPerStrip) {
                    // Separate planes number their strips one after another: 10 rows at 4 per
                    // strip make 3 strips, so plane 1 starts at strip 3.
                    const auto strip = TIFFComputeStrip(tif, y, static_cast<std::uint16_t>(plane));
                    // The last strip may be shorter: 10 rows at 4 per strip give 4, 4 and 2.
                    const std::uint32_t rows = std::min(rowsPerStrip, page.height - y);
                    // libtiff may encode in place, so each strip goes through a copy.
                    const auto first = data.begin() + static_cast<std::ptrdiff_t>(plane * perPlane + y * rowBytes);
                    Bytes rowsOfStrip(first, first + static_cast<std::ptrdiff_t>(rows * rowBytes));
                    require(TIFFWriteEncodedStrip(tif, strip, rowsOfStrip.data(),
                                                  static_cast<tmsize_t>(rowsOfStrip.size())) >= 0,
                            "TIFFWriteEncodedStrip");
                }
            }
        }
        // Ends this page; the next turn of the loop sets its tags on a fresh directory.
        TIFFWriteDirectory(tif);
    }
    // Closing writes out what libtiff still holds, so it has to come before the file is read back.
    TIFFClose(tif);
    return readFile(file);
}

Bytes writeTiff(const TiffPage& page, TiffFormat format) { return writeTiff(std::vector<TiffPage>{page}, format); }

// Returns the strips of the first page still compressed, in strip order, without decoding them.
std::vector<Bytes> tiffCodedStrips(const Bytes& tiff) {
    const TempDir folder;
    const auto file = writeFile(folder / "coded.tif", tiff);
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    require(tif != nullptr, "TIFFOpen");
    std::vector<Bytes> strips;
    for (tstrip_t strip = 0; strip < TIFFNumberOfStrips(tif); ++strip) {
        Bytes coded(static_cast<std::size_t>(TIFFRawStripSize(tif, strip)));
        // A short read counts as a failure too, so no strip comes back with a tail of zeros.
        require(TIFFReadRawStrip(tif, strip, coded.data(), static_cast<tmsize_t>(coded.size())) ==
                    static_cast<tmsize_t>(coded.size()),
                "TIFFReadRawStrip");
        strips.push_back(std::move(coded));
    }
    TIFFClose(tif);
    return strips;
}

// Takes rows of 4 bytes per pixel with no padding between them, hence the stride of w * 4.
Bytes encodeWebp(int w, int h, const Bytes& rgba, bool lossless) {
    WebPConfig config;
    require(WebPConfigInit(&config) != 0, "WebPConfigInit");
    config.lossless = lossless ? 1 : 0;
    // Keeps the colours under fully transparent pixels, which the encoder may otherwise change to
    // save space.
    config.exact = 1;
    // In lossless mode quality sets the effort spent on compression, not a loss of detail.
    config.quality = lossless ? 100.0F : 90.0F;
    WebPPicture picture;
    require(WebPPictureInit(&picture) != 0, "WebPPictureInit");
    // Must be set before the import, which uses it to choose between storing ARGB and converting
    // to YUV.
    picture.use_argb = lossless ? 1 : 0;
    picture.width = w;
    picture.height = h;
    require(WebPPictureImportRGBA(&picture, rgba.data(), w * 4) != 0, "WebPPictureImportRGBA");
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    require(WebPEncode(&config, &picture) != 0, "WebPEncode");
    // Copied out first, because clearing the writer frees its memory.
    Bytes out(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&picture);
    return out;
}

// Adds an ICC profile and EXIF data to a finished WebP image; an empty argument leaves that chunk
// out.
Bytes webpWithChunks(const Bytes& image, const Bytes& icc, const Bytes& exif) {
    const WebPData data{image.data(), image.size()};
    // The 1 here and in the calls below makes the mux keep its own copy of the bytes.
    WebPMux* mux = WebPMuxCreate(&data, 1);
    require(mux != nullptr, "WebPMuxCreate");
    if (!icc.empty()) {
        const WebPData chunk{icc.data(), icc.size()};
        require(WebPMuxSetChunk(mux, "ICCP", &chunk, 1) == WEBP_MUX_OK, "WebPMuxSetChunk ICCP");
    }
    if (!exif.empty()) {
        const WebPData chunk{exif.data(), exif.size()};
        require(WebPMuxSetChunk(mux, "EXIF", &chunk, 1) == WEBP_MUX_OK, "WebPMuxSetChunk EXIF");
    }
    WebPData assembled{};
    require(WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK, "WebPMuxAssemble");
    Bytes out(assembled.bytes, assembled.bytes + assembled.size);
    // The library allocated the assembled file, so it is released here, after the copy.
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

// Each entry must be a complete WebP file of its own; it becomes a frame shown for 100
// milliseconds at the top left corner.
Bytes webpAnimation(const std::vector<Bytes>& frames) {
    WebPMux* mux = WebPMuxNew();
    require(mux != nullptr, "WebPMuxNew");
    for (const auto& frame : frames) {
        WebPMuxFrameInfo info{};
        info.bitstream = {frame.data(), frame.size()};
        info.duration = 100;
        info.id = WEBP_CHUNK_ANMF;
        info.dispose_method = WEBP_MUX_DISPOSE_NONE;
        // Every frame replaces the pixels beneath it, transparent ones included, instead of being
        // blended over them.
        info.blend_method = WEBP_MUX_NO_BLEND;
        require(WebPMuxPushFrame(mux, &info, 1) == WEBP_MUX_OK, "WebPMuxPushFrame");
    }
    // The second zero is the loop count, which in WebP means repeat without end.
    const WebPMuxAnimParams params{0, 0};
    require(WebPMuxSetAnimationParams(mux, &params) == WEBP_MUX_OK, "WebPMuxSetAnimationParams");
    WebPData assembled{};
    require(WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK, "WebPMuxAssemble");
    Bytes out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

// Lays out file header, info header, masks, palette, gap, pixel data and profile in that order.
// The info header is built first because the offset of the pixels depends on its length. Pixel
// rows are taken as given, so the caller supplies their padding.
Bytes buildBmp(const Bmp& bmp) {
    Bytes info;
    put32(info, bmp.headerSize);
    // The oldest header has 16-bit sizes and no fields for compression or palette length.
    if (bmp.headerSize == 12) {
        put16(info, static_cast<std::uint16_t>(bmp.width));
        put16(info, static_cast<std::uint16_t>(bmp.height));
        put16(info, 1);
        put16(info, bmp.bits);
    } else {
        put32(info, static_cast<std::uint32_t>(bmp.width));
        // The cast keeps the bits of a negative height, which in BMP means rows from top to
        // bottom: -10 becomes 0xFFFFFFF6.
        put32(info, static_cast<std::uint32_t>(bmp.height));
        put16(info, 1);
        put16(info, bmp.bits);
        put32(info, bmp.compression);
        put32(info, static_cast<std::uint32_t>(bmp.data.size()));
        put32(info, 2835);
        put32(info, 2835);
        // Palette entries take 4 bytes here, so 1024 bytes are counted as 256 colours.
        put32(info, static_cast<std::uint32_t>(bmp.palette.size() / 4));
        put32(info, 0);
        // These headers hold the masks as fields of their own: three at size 52, and a fourth for
        // alpha from 56 on.
        const bool masksInside = bmp.headerSize == 52 || bmp.headerSize == 56 || bmp.headerSize >= 108;
        if (masksInside) {
            for (std::size_t i = 0; i < (bmp.headerSize >= 56 ? 4U : 3U); ++i) put32(info, bmp.masks[i]);
        }
        if (bmp.headerSize == 108 || bmp.headerSize == 124) {
            // Being written low byte first, the letters stand reversed in the file. The header is
            // 60 bytes long after this field, and the resize adds 48 zeros.
            put32(info, bmp.profile.empty() ? 0x73524742U : 0x4D424544U);  // 'sRGB' or 'MBED'
            info.resize(108, 0);                                           // endpoints and gamma
        }
        if (bmp.headerSize == 124) {
            put32(info, 4);  // intent
            // Counted from the start of the info header, not of the file: with 300 bytes of pixels
            // and neither palette nor gap it is 424, which is byte 438 of the file.
            const auto profileAt =
                static_cast<std::uint32_t>(124 + bmp.palette.size() + bmp.gap + bmp.data.size());
            put32(info, bmp.profile.empty() ? 0 : profileAt);
            put32(info, static_cast<std::uint32_t>(bmp.profile.size()));
            put32(info, 0);
        }
        // Fills a header up to the size it declares: one of 64 bytes has 40 written so far and
        // gets 24 zeros.
        info.resize(bmp.headerSize, 0);
        // With the 40-byte header the masks follow it instead of lying inside. They are added
        // after the resize, which would cut them off, and still count towards the offset.
        if (bmp.headerSize == 40 && (bmp.compression == 3 || bmp.compression == 6)) {
            for (std::size_t i = 0; i < (bmp.compression == 6 ? 4U : 3U); ++i) put32(info, bmp.masks[i]);
        }
    }
    // For example, 14 + 40 + 12 = 66 for a 40-byte header with three masks and neither palette nor
    // gap.
    const auto offset = static_cast<std::uint32_t>(14 + info.size() + bmp.palette.size() + bmp.gap);
    Bytes out{'B', 'M'};
    put32(out, static_cast<std::uint32_t>(offset + bmp.data.size() + bmp.profile.size()));
    put32(out, 0);
    put32(out, offset);
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), bmp.palette.begin(), bmp.palette.end());
    // Filler that is not zero, so a reader that ignores the offset picks up wrong pixels.
    out.insert(out.end(), bmp.gap, 0xEE);
    out.insert(out.end(), bmp.data.begin(), bmp.data.end());
    out.insert(out.end(), bmp.profile.begin(), bmp.profile.end());
    return out;
}

namespace {

// Called by giflib for each piece of output; returning the full size tells it that everything was
// written.
int appendGifOutput(GifFileType* gif, const GifByteType* data, int size) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + size);
    return size;
}

using ColourMap = std::unique_ptr<ColorMapObject, Deleter<GifFreeMapObject>>;

// Null stands for no colour map. The number of colours must be a power of two, as GifMakeMapObject
// returns null for any other count.
ColourMap colourMap(const std::vector<GifColorType>& colours) {
    if (colours.empty()) return nullptr;
    return ColourMap(GifMakeMapObject(static_cast<int>(colours.size()), colours.data()));
}

}  // namespace

// Writes the screen description, then for each frame an optional transparency block, its
// description and its rows. The frames hold one byte per pixel, an index into the local or the
// global colours.
Bytes writeGif(int screenWidth, int screenHeight, const std::vector<GifColorType>& globalColours,
               const std::vector<GifFrame>& frames) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, appendGifOutput, &error);
    require(gif != nullptr, "EGifOpen");
    // Transparency needs GIF89; the version has to be chosen before the screen description, which
    // writes the file's header.
    EGifSetGifVersion(gif, true);
    const auto global = colourMap(globalColours);
    require(EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, global.get()) == GIF_OK, "EGifPutScreenDesc");
    for (const auto& frame : frames) {
        // The block applies to the image that follows it, so it is written ahead of the image
        // description.
        if (frame.transparent != NO_TRANSPARENT_COLOR) {
            GraphicsControlBlock control{};
            control.DisposalMode = DISPOSAL_UNSPECIFIED;
            control.TransparentColor = frame.transparent;
            GifByteType extension[4];
            const auto length = EGifGCBToExtension(&control, extension);
            require(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_OK,
                    "EGifPutExtension");
        }
        const auto local = colourMap(frame.localColours);
        require(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, local.get()) ==
                    GIF_OK,
                "EGifPutImageDesc");
        std::vector<int> rows;
        if (frame.interlaced) {
            // Interlaced rows go out in four passes; giflib writes lines in the order it is given
            // them. For a height of 10 that is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
            for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}}) {
                for (int y = start; y < frame.height; y += step) rows.push_back(y);
            }
        } else {
            for (int y = 0; y < frame.height; ++y) rows.push_back(y);
        }
        for (const int y : rows) {
            // A copy, because EGifPutLine takes a pointer to writable pixels.
            Bytes line(frame.indices.begin() + y * frame.width, frame.indices.begin() + (y + 1) * frame.width);
            require(EGifPutLine(gif, line.data(), frame.width) == GIF_OK, "EGifPutLine");
        }
    }
    // Closing writes the end of the file through the callback, so the output is complete only
    // after this.
    require(EGifCloseFile(gif, &error) == GIF_OK, "EGifCloseFile");
    return out;
}

namespace {

using HeifImage = std::unique_ptr<heif_image, Deleter<heif_image_release>>;

// Receives the finished file from libheif and appends it to the vector passed as userdata.
heif_error appendHeifBytes(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<Bytes*>(userdata);
    const auto* first = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), first, first + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

}  // namespace

// Finds out by asking for an encoder and releasing it at once, so tests can tell beforehand
// whether encodeHeif has one to use.
bool hevcEncoderAvailable() {
    heif_encoder* encoder = nullptr;
    const auto error = heif_context_get_encoder_for_format(nullptr, heif_compression_HEVC, &encoder);
    if (encoder != nullptr) heif_encoder_release(encoder);
    return error.code == heif_error_Ok;
}

// Encodes every picture into one context, with a single encoder, and writes the file at the end.
std::optional<Bytes> encodeHeif(const std::vector<HeifPicture>& pictures) {
    // Declared before the encoder and the images, so it is destroyed after them.
    const std::unique_ptr<heif_context, Deleter<heif_context_free>> context(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok) {
        return std::nullopt;
    }
    const std::unique_ptr<heif_encoder, Deleter<heif_encoder_release>> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(encoder.get(), 95);
    // Keeps x265 quiet in the test output. The result is not checked, so an encoder without this
    // parameter does not fail the call.
    heif_encoder_set_parameter(encoder.get(), "x265:log-level", "error");
    for (const auto& picture : pictures) {
        heif_image* raw = nullptr;
        if (heif_image_create(picture.w, picture.h, picture.colorspace, picture.chroma, &raw).code != heif_error_Ok) {
            return std::nullopt;
        }
        const HeifImage image(raw);
        require(heif_image_add_plane(image.get(), picture.channel, picture.w, picture.h, picture.bits).code ==
                    heif_error_Ok,
                "heif_image_add_plane");
        int stride = 0;
        auto* plane = heif_image_get_plane(image.get(), picture.channel, &stride);
        // The stride can be larger than a row of pixels, so fill must step from row to row by it.
        picture.fill(plane, stride);
        if (!picture.icc.empty()) {
            require(heif_image_set_raw_color_profile(image.get(), "prof", picture.icc.data(), picture.icc.size()).code ==
                        heif_error_Ok,
                    "heif_image_set_raw_color_profile");
        }
        heif_encoding_options* options = heif_encoding_options_alloc();
        options->image_orientation = picture.orientation;
        heif_image_handle* handle = nullptr;
        const auto encoded = heif_context_encode_image(context.get(), image.get(), encoder.get(), options, &handle);
        // Freed before the result is looked at, so the early return does not leak the options.
        heif_encoding_options_free(options);
        if (encoded.code != heif_error_Ok) return std::nullopt;
        if (!picture.exif.empty()) {
            // EXIF is attached to an image that is already encoded, so the handle is released only
            // after this step.
            require(heif_context_add_exif_metadata(context.get(), handle, picture.exif.data(),
                                                   static_cast<int>(picture.exif.size()))
                            .code == heif_error_Ok,
                    "heif_context_add_exif_metadata");
        }
        heif_image_handle_release(handle);
    }
    Bytes out;
    // The 1 is the version of libheif's writer structure.
    heif_writer writer{1, appendHeifBytes};
    if (heif_context_write(context.get(), &writer, &out).code != heif_error_Ok) return std::nullopt;
    return out;
}

}  // namespace quorlin::test_support
