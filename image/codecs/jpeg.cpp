#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "image/byte_order.hpp"
#include "image/icc_profile_check.hpp"
#include "image/image_source.hpp"
#include "image/exif_orientation.hpp"
#include "image/orientation.hpp"
#include "image/image_limits.hpp"

namespace quorlin {

namespace {

constexpr unsigned fullScale = 8;  // scale_denom; scale_num 1 to 8 gives 1/8 to 8/8
constexpr unsigned markerMaxLength = 0xFFFF;
// Progressive files may hold any number of scans, each a pass over every coefficient; real
// encoders write at most a few dozen.
constexpr int maximumScans = 500;

// libjpeg reports errors through this manager: a fatal error, and every corrupt-data warning,
// leaves the guarded call through `jump`. A warning that only concerns ancillary data (an
// unreadable ICC marker sequence, an unknown JFIF revision) is let go and decoding goes on, and
// so are bytes skipped between the segments before the first scan (`readingHeader`), which are
// noted in `skippedHeaderBytes`.
struct ErrorManager {
    jpeg_error_mgr base{};
    std::jmp_buf jump{};
    bool readingHeader = false;
    bool skippedHeaderBytes = false;
};

[[noreturn]] void onError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// The format string of the message libjpeg is reporting, empty when there is none. Messages are
// recognised by their text: the message codes in jerror.h shift with the options the library was
// built with (arithmetic coding adds two), so the header's constants cannot be trusted.
std::string_view messageFormat(const jpeg_error_mgr& error) {
    const int code = error.msg_code;
    if (error.jpeg_message_table == nullptr || code < 0 || code > error.last_jpeg_message) return {};
    const char* text = error.jpeg_message_table[code];
    return text == nullptr ? std::string_view{} : std::string_view(text);
}

bool concernsAncillaryData(std::string_view message) {
    constexpr std::string_view badIccMarker = "Corrupt JPEG data: bad ICC marker";
    constexpr std::string_view unknownJfifRevision = "Warning: unknown JFIF revision number";
    return message == badIccMarker || message.starts_with(unknownJfifRevision);
}

// Bytes that are no marker where a marker should begin. Between the segments before the first
// scan they are skipped without touching any table or sample (an EXIF block longer than its
// marker says, padding); after a scan they are entropy data the decoder did not consume, the
// sign of a corrupt scan.
bool skipsExtraneousBytes(std::string_view message) {
    return message.starts_with("Corrupt JPEG data: %u extraneous bytes before marker");
}

void onMessage(j_common_ptr info, int level) {
    if (level >= 0) return;  // trace messages
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    const std::string_view message = messageFormat(manager->base);
    if (concernsAncillaryData(message)) return;
    if (manager->readingHeader && skipsExtraneousBytes(message)) {
        manager->skippedHeaderBytes = true;
        return;
    }
    // Corrupt or missing entropy data would otherwise be filled in with grey.
    std::longjmp(manager->jump, 1);
}

void silence(j_common_ptr) {}

void limitScans(j_common_ptr info) {
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > maximumScans) {
        std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
    }
}

// Owns one decompressor; destroying it is valid in every state, including after an error.
struct Decompressor {
    jpeg_decompress_struct info{};
    ErrorManager error{};
    jpeg_progress_mgr progress{};

    Decompressor() {
        info.err = jpeg_std_error(&error.base);
        error.base.error_exit = onError;
        error.base.emit_message = onMessage;
        error.base.output_message = silence;
        progress.progress_monitor = limitScans;
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    // Safe before creation too: jpeg_destroy_decompress only frees what the memory manager holds.
    ~Decompressor() { jpeg_destroy_decompress(&info); }
};

// The one place where libjpeg's longjmp lands. `step` calls libjpeg and must hold no object with
// a destructor, since a jump skips its frame.
template <class Step>
bool guarded(Decompressor& decompressor, Step&& step) noexcept {
    if (setjmp(decompressor.error.jump) != 0) return false;
    step(decompressor.info);
    return true;
}

struct OutputFormat {
    J_COLOR_SPACE space;
    ColorModel model;
    AlphaInfo alphaInfo;
};

OutputFormat outputFormatFor(J_COLOR_SPACE source) {
    switch (source) {
        case JCS_YCbCr:
        case JCS_RGB:
            // JCS_EXT_RGBA writes 0xFF into the fourth byte: straight RGBA that the Raster adopts as is.
            return {JCS_EXT_RGBA, ColorModel::rgb, AlphaInfo::last};
        case JCS_GRAYSCALE: return {JCS_GRAYSCALE, ColorModel::monochrome, AlphaInfo::none};
        case JCS_CMYK:
        case JCS_YCCK: return {JCS_CMYK, ColorModel::cmyk, AlphaInfo::none};
        default: return {JCS_UNKNOWN, ColorModel::other, AlphaInfo::none};
    }
}

// Whether the file itself defines every Huffman table its first scan uses. libjpeg fills a table
// that was never defined with the standard one (as motion-JPEG frames expect), so after bytes were
// skipped before the scan, a table segment whose marker was damaged into them must not pass for
// an absent one.
bool firstScanTablesDefined(const jpeg_decompress_struct& info) {
    if (info.arith_code) return true;
    const bool usesDc = info.Ss == 0 && info.Ah == 0;  // DC refinement scans read single bits
    const bool usesAc = info.Se > 0;
    for (int i = 0; i < info.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        const jpeg_component_info* component = info.cur_comp_info[i];
        if (component == nullptr) return false;
        const auto defined = [](JHUFF_TBL* const* tables, int index) {
            return index >= 0 && index < NUM_HUFF_TBLS && tables[index] != nullptr;
        };
        if (usesDc && !defined(info.dc_huff_tbl_ptrs, component->dc_tbl_no)) return false;
        if (usesAc && !defined(info.ac_huff_tbl_ptrs, component->ac_tbl_no)) return false;
    }
    return true;
}

// What the first frame header (SOFn) declares.
struct FrameHeader {
    int precision = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    int components = 0;
};

// The first frame header, found by walking the segments after SOI as libjpeg reads them (bytes
// that start no marker are skipped, fill bytes before a marker too). Nothing when a scan or the
// end of the image or of the bytes comes first.
std::optional<FrameHeader> frameHeader(std::span<const std::uint8_t> bytes) {
    std::size_t at = 2;
    while (true) {
        while (at < bytes.size() && bytes[at] != 0xFF) ++at;
        while (at < bytes.size() && bytes[at] == 0xFF) ++at;
        if (at >= bytes.size()) return std::nullopt;
        const std::uint8_t marker = bytes[at++];
        const bool standalone = marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8);
        if (standalone) continue;
        if (marker == 0xD9 || marker == 0xDA || bytes.size() - at < 2) return std::nullopt;
        const std::size_t length = readBigEndian16(bytes.data() + at);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 8 || bytes.size() - at < 8) return std::nullopt;
            const std::uint8_t* fields = bytes.data() + at;
            return FrameHeader{fields[2], readBigEndian16(fields + 5), readBigEndian16(fields + 3), fields[7]};
        }
        if (length < 2) return std::nullopt;
        at += length;
    }
}

// An image whose samples this libjpeg cannot deliver, described as its frame header declares it
// and without samples: decode refuses it for its depth.
DecodedSamples describedOnly(const FrameHeader& frame) {
    const ColorModel model = frame.components == 1   ? ColorModel::monochrome
                             : frame.components == 3 ? ColorModel::rgb
                             : frame.components == 4 ? ColorModel::cmyk
                                                     : ColorModel::other;
    DecodedSamples decoded;
    decoded.layout = SourceLayout{frame.width,
                                  frame.height,
                                  frame.precision,
                                  frame.precision * frame.components,
                                  0,
                                  model,
                                  AlphaInfo::none,
                                  ByteOrder::standard};
    return decoded;
}

std::int64_t orientationOf(const jpeg_decompress_struct& info) {
    for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 &&
            std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
            return exifOrientation({marker->data, marker->data_length});
        }
    }
    return 1;
}

// The steps of a decode, each one call into libjpeg through `guarded`.

// Starts the decompressor on `bytes` and reads the header, keeping the EXIF and ICC markers.
// False when libjpeg fails, the header is incomplete, bytes were skipped before the first scan
// over a table it needs, or the image exceeds `limits`.
bool readHeader(Decompressor& d, std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
    const std::uint8_t* data = bytes.data();
    const auto size = static_cast<unsigned long>(bytes.size());
    int headerStatus = 0;
    const bool opened = guarded(d, [&](jpeg_decompress_struct& info) {
        jpeg_create_decompress(&info);
        // Beyond this, libjpeg fails instead of allocating (it has no backing store).
        info.mem->max_memory_to_use = static_cast<long>(limits.decoderMemory);
        info.progress = &d.progress;
        jpeg_mem_src(&info, data, size);
        jpeg_save_markers(&info, JPEG_APP0 + 1, markerMaxLength);
        jpeg_save_markers(&info, JPEG_APP0 + 2, markerMaxLength);
        d.error.readingHeader = true;
        headerStatus = jpeg_read_header(&info, TRUE);
        d.error.readingHeader = false;
    });
    if (!opened || headerStatus != JPEG_HEADER_OK) return false;
    if (d.error.skippedHeaderBytes && !firstScanTablesDefined(d.info)) return false;
    // Checked on the full size: a progressive image keeps all its coefficients in memory
    // whatever the output scale.
    return limits.admit(d.info.image_width, d.info.image_height);
}

// The ICC profile the APP2 markers hold, empty when there is none; nothing when libjpeg fails or
// memory runs out.
std::optional<std::vector<std::uint8_t>> readIccProfile(Decompressor& d) {
    JOCTET* profileBytes = nullptr;
    unsigned profileLength = 0;
    if (!guarded(d, [&](jpeg_decompress_struct& info) {
            if (!jpeg_read_icc_profile(&info, &profileBytes, &profileLength)) profileBytes = nullptr;
        })) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> profile;
    if (profileBytes != nullptr) {
        try {
            profile.assign(profileBytes, profileBytes + profileLength);
        } catch (const std::bad_alloc&) {
            std::free(profileBytes);
            return std::nullopt;
        }
        std::free(profileBytes);
    }
    return profile;
}

// Starts decompressing into `space` at the smallest scale n/8 whose longer side is at least
// `minimumLongSide` (full size for 0).
bool startAtScale(Decompressor& d, J_COLOR_SPACE space, std::int64_t minimumLongSide) {
    return guarded(d, [&](jpeg_decompress_struct& info) {
        info.out_color_space = space;
        info.scale_num = fullScale;
        info.scale_denom = fullScale;
        if (minimumLongSide > 0) {
            for (unsigned num = 1; num < fullScale; ++num) {
                info.scale_num = num;
                jpeg_calc_output_dimensions(&info);
                if (std::max<std::int64_t>(info.output_width, info.output_height) >= minimumLongSide) break;
                info.scale_num = fullScale;
            }
        }
        jpeg_start_decompress(&info);
    });
}

// Where the rows a decompressor reads go: row r at `base` + r * `stride`; or, with an orientation
// of 2 to 8, turned as `oriented` turns a width x height image of 4-byte pixels into `base`.
struct RowTarget {
    std::uint8_t* base = nullptr;
    std::int64_t stride = 0;
    std::int64_t orientation = 1;
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool turned() const { return movesPixels(orientation); }
};

constexpr JDIMENSION rowsPerCall = 16;

// Reads output rows [first, end) into `target`, skipping the rows before `first`, and then
// finishes the decompression when `finish` is set: which checks the rest of the file too. Without
// it the rows after `end` are neither decoded nor checked. Turned rows go through a buffer of
// their own, a few rows at a time.
bool readRows(Decompressor& d, const RowTarget& target, JDIMENSION first, JDIMENSION end, bool finish) {
    std::vector<std::uint8_t> strip;
    if (target.turned()) {
        try {
            strip.resize(static_cast<std::size_t>(target.stride) * rowsPerCall);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    bool skipped = true;
    const bool read = guarded(d, [&](jpeg_decompress_struct& info) {
        if (first > 0 && jpeg_skip_scanlines(&info, first) != first) {
            skipped = false;
            return;
        }
        JSAMPROW rows[rowsPerCall];
        while (info.output_scanline < end) {
            const JDIMENSION from = info.output_scanline;
            const JDIMENSION count = std::min(rowsPerCall, end - from);
            const auto rowBytes = static_cast<std::size_t>(target.stride);
            if (!target.turned()) {
                for (JDIMENSION i = 0; i < count; ++i) rows[i] = target.base + (from + i) * rowBytes;
                jpeg_read_scanlines(&info, rows, count);
                continue;
            }
            for (JDIMENSION i = 0; i < count; ++i) rows[i] = strip.data() + i * rowBytes;
            const JDIMENSION got = jpeg_read_scanlines(&info, rows, count);
            placeOrientedRows(strip.data(), from, got, target.width, target.height, target.orientation, target.base);
        }
        if (finish) jpeg_finish_decompress(&info);
    });
    return read && skipped;
}

// From this size on, a baseline photo is decoded in two parts side by side: the rows of a part
// below the first come from a second decompressor that skips the rows above it. Huffman decoding
// cannot jump, so skipping rows still costs their entropy decoding (about half of decoding them);
// the calling thread therefore takes the larger share of the rows. The two parts give exactly the
// rows one decompressor gives (tests compare them).
constexpr std::int64_t twoPartPixels = std::int64_t{4} << 20;
constexpr double firstPartShare = 0.7;

// Reads every output row of a full-size baseline decompression started in `format` as above: the
// first rows here, the rest on a thread of its own. The second decompressor reads the whole file,
// so every corrupt-data check of one decompressor is made.
bool readRowsInTwoParts(Decompressor& d, std::span<const std::uint8_t> bytes, const ImageLimits& limits,
                        J_COLOR_SPACE space, const RowTarget& target) {
    const JDIMENSION height = d.info.output_height;
    // The parts meet at a whole row of MCUs, where a skip leaves no rows half decoded.
    const auto group = static_cast<JDIMENSION>(d.info.max_v_samp_factor * d.info.min_DCT_scaled_size);
    const auto split =
        static_cast<JDIMENSION>(static_cast<double>(height) * firstPartShare / group) * group;
    if (group == 0 || split == 0 || split >= height) return readRows(d, target, 0, height, true);
    bool restRead = false;
    const auto readRest = [&] {
        Decompressor rest;
        restRead = readHeader(rest, bytes, limits) && startAtScale(rest, space, 0) &&
                   rest.info.output_width == d.info.output_width && rest.info.output_height == height &&
                   rest.info.output_components == d.info.output_components &&
                   readRows(rest, target, split, height, true);
    };
    std::jthread restThread;
    try {
        restThread = std::jthread(readRest);
    } catch (...) {
        return readRows(d, target, 0, height, true);  // No thread: one decompressor reads it all.
    }
    const bool firstRead = readRows(d, target, 0, split, false);
    restThread.join();
    return firstRead && restRead;
}

class JpegSource final : public ImageSource {
public:
    JpegSource(std::span<const std::uint8_t> bytes, const ImageLimits& limits) : bytes_(bytes), limits_(limits) {}

    std::int64_t imageCount() override { return 1; }

    std::optional<DecodedSamples> decodeFirstImage() override { return decode(0, false); }

    std::optional<DecodedSamples> decodeFirstImageReduced(std::int64_t minimumLongSide) override {
        return decode(minimumLongSide, false);
    }

    std::optional<DecodedSamples> decodeFirstImageUpright() override { return decode(0, true); }

private:
    // Decodes at the smallest scale n/8 whose longer side is at least `minimumLongSide`
    // (full size for 0); turned by the orientation when `upright` and the samples are RGBA.
    std::optional<DecodedSamples> decode(std::int64_t minimumLongSide, bool upright) const {
        // This libjpeg delivers 8-bit samples only and refuses any other precision as corrupt data.
        const auto frame = frameHeader(bytes_);
        if (frame.has_value() && frame->precision != 8) return describedOnly(*frame);

        Decompressor d;
        if (!readHeader(d, bytes_, limits_)) return std::nullopt;
        // Saved markers live in the image's memory pool, which finishing the decompression frees.
        const std::int64_t orientation = orientationOf(d.info);
        auto profile = readIccProfile(d);
        if (!profile) return std::nullopt;
        const OutputFormat format = outputFormatFor(d.info.jpeg_color_space);
        if (format.model != ColorModel::rgb || !isUsableRgbProfile(*profile)) profile->clear();
        if (!startAtScale(d, format.space, minimumLongSide)) return std::nullopt;

        const std::int64_t width = d.info.output_width;
        const std::int64_t height = d.info.output_height;
        const std::int64_t components = d.info.output_components;
        const std::int64_t stride = width * components;
        if (width <= 0 || height <= 0) return std::nullopt;

        DecodedSamples decoded;
        try {
            decoded.samples = PixelBytes(static_cast<std::size_t>(stride * height));
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
        const bool inTwoParts = minimumLongSide == 0 && d.info.progressive_mode == FALSE &&
                                d.info.buffered_image == FALSE && width * height >= twoPartPixels;
        // RGBA samples are the raster's own, so they can be turned as they come; gray ones are
        // expanded into a new buffer anyway, and turned there.
        const bool turn = upright && components == 4 && movesPixels(orientation);
        const RowTarget target{decoded.samples.data(), stride, turn ? orientation : 1, width, height};
        const bool read = inTwoParts ? readRowsInTwoParts(d, bytes_, limits_, format.space, target)
                                     : readRows(d, target, 0, static_cast<JDIMENSION>(height), true);
        if (!read) return std::nullopt;

        const bool swapped = turn && swapsSides(orientation);
        decoded.layout = SourceLayout{swapped ? height : width,
                                      swapped ? width : height,
                                      BITS_IN_JSAMPLE,
                                      static_cast<int>(components * 8),
                                      (swapped ? height : width) * components,
                                      format.model,
                                      format.alphaInfo,
                                      ByteOrder::standard};
        decoded.iccProfile = std::move(*profile);
        decoded.orientation = orientation;
        decoded.upright = turn;
        return decoded;
    }

    std::span<const std::uint8_t> bytes_;
    ImageLimits limits_;
};

}  // namespace

std::unique_ptr<ImageSource> openJpegSource(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
    constexpr std::uint8_t soi[] = {0xFF, 0xD8, 0xFF};
    if (bytes.size() < sizeof soi || std::memcmp(bytes.data(), soi, sizeof soi) != 0) return nullptr;
    return std::make_unique<JpegSource>(bytes, limits);
}

}  // namespace quorlin
