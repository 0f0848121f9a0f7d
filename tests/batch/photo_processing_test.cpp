#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/file_system.hpp"
#include "batch/photo_files.hpp"
#include "batch/photo_processing.hpp"
#include "batch/qc_report.hpp"
#include "batch/report_reading.hpp"
#include "image/decode.hpp"
#include "image/orientation.hpp"
#include "support/whole_watermark.hpp"
#include "watermark/logo.hpp"
#include "support/decode_file.hpp"
#include "batch/held_folders.hpp"

namespace quorlin {
namespace {

using test_support::decodeFile;

using test_support::entriesUnder;
using test_support::linesOf;
using test_support::quotedFields;
using test_support::readBytes;
using test_support::TempFolder;

const WatermarkSettings settings{Position::bottomRight, 20.0, 80.0};

// The watermark as a patch over the whole photo, so that a test may change any pixel of the
// composited result, inside the logo's rectangle or not.
std::expected<WatermarkPatch, Failure> wholeImagePatch(const Raster& photo, const Raster& logo,
                                                       const WatermarkSettings& s) {
    auto marked = watermark(photo, logo, s);
    if (!marked) return std::unexpected(marked.error());
    return WatermarkPatch{PixelPatch{0, 0, photo.w, photo.h, std::move(marked->raster.pixels)}, marked->placement};
}

// A run state over a photos folder and an output folder made the way the run makes them.
class PhotoProcessingTest : public ::testing::Test {
protected:
    TempFolder root;
    std::filesystem::path photos = root / "photos";
    std::filesystem::path output = root / "output";
    std::optional<PhotoRun> run;

    void SetUp() override {
        std::filesystem::create_directories(photos);
        std::filesystem::create_directories(output / "Photos");
        std::filesystem::create_directories(output / "Previews");
        auto held = test_support::held(output);
        auto report = AppendFile::create(held, "QC_report.csv", reportHeader);
        ASSERT_TRUE(report);
        test_support::writeLogoPng(root / "logo.png");
        auto logo = cropLogo(decodeFile(root / "logo.png")->raster);
        ASSERT_TRUE(logo);
        run.emplace(PhotoRun{RunFolders{test_support::held(photos), std::move(held), test_support::held(output / "Photos"),
                                        test_support::held(output / "Previews")},
                             std::move(*logo), settings, std::move(*report), {}, 0, 0, 0, 0});
    }

    // processPhoto, checking that the photos folder is left exactly as it was.
    std::expected<void, BatchError> process(const std::filesystem::path& photo,
                                            const PhotoPipeline& pipeline = PhotoPipeline::standard()) {
        const auto before = test_support::snapshot(photos);
        auto result = processPhoto(photo, *run, pipeline);
        EXPECT_EQ(test_support::snapshot(photos), before) << "the photos folder changed";
        return result;
    }

    std::vector<std::vector<std::string>> rows() const {
        const auto lines = linesOf(readBytes(output / "QC_report.csv"));
        std::vector<std::vector<std::string>> fields;
        for (std::size_t i = 1; i < lines.size(); ++i) fields.push_back(quotedFields(lines[i]));
        return fields;
    }

    std::vector<std::string> hiddenFilesUnderPhotos() const {
        std::vector<std::string> hidden;
        for (const auto& entry : entriesUnder(output / "Photos")) {
            if (std::filesystem::path(entry).filename().string().starts_with(".")) hidden.push_back(entry);
        }
        return hidden;
    }
};

TEST_F(PhotoProcessingTest, APassingPhotoGetsItsFileRowAndThumbnail) {
    test_support::writeJpeg(photos / "trip/IMG_1.JPG", 64, 48, 6);
    ASSERT_TRUE(process(photos / "trip/IMG_1.JPG"));

    const auto layout = markLayout(48, 64, run->logo.w, run->logo.h, settings).placement;
    const std::vector<std::string> expected{"trip/IMG_1.JPG", "Photos/trip/IMG_1.JPG.png", "PASS", "64", "48", "48",
                                            "64", "6", std::to_string(layout.x), std::to_string(layout.y),
                                            std::to_string(layout.w), std::to_string(layout.h), "true", "true", ""};
    EXPECT_EQ(rows(), std::vector<std::vector<std::string>>{expected});
    EXPECT_EQ(run->successful, 1);
    EXPECT_EQ(run->failed, 0);
    EXPECT_EQ(run->processed, 1);
    ASSERT_EQ(run->pending.size(), 1u);
    EXPECT_EQ(run->pending[0].label, "trip/IMG_1.JPG");
    EXPECT_EQ(run->pending[0].thumbnail.w, 48);
    EXPECT_EQ(run->pending[0].thumbnail.h, 64);

    // The file under its final name is the composited image, byte for byte.
    const auto written = decodeFile(output / "Photos/trip/IMG_1.JPG.png");
    ASSERT_TRUE(written);
    auto source = decodeFile(photos / "trip/IMG_1.JPG");
    const auto marked = watermark(oriented(source->raster, 6), run->logo, settings);
    ASSERT_TRUE(marked);
    EXPECT_TRUE(std::ranges::equal(written->raster.pixels, marked->raster.pixels));
    EXPECT_TRUE(hiddenFilesUnderPhotos().empty());
}

// The faults verification exists to catch, and the other failures after the file is written,
// provoked through the pipeline: each gives a FAILED row, no file under its final name and no
// temporary file.
TEST_F(PhotoProcessingTest, FailuresAfterWritingLeaveNoFile) {
    const auto standard = PhotoPipeline::standard();
    // Files that differ from what they should hold, written in bands of four rows so that they
    // are read back band by band as large photos are.
    PngEncoding inBands;
    inBands.bandBytes = 4 * 64 * 4;
    auto byteChangedInFile = standard;
    byteChangedInFile.encode = [&](const ImageView& photo, const PixelPatch& patch, PngByteSink& sink) {
        PixelPatch changed{patch.x, patch.y, patch.w, patch.h, patch.pixels};
        changed.pixels.back() ^= 1;  // an alpha byte, inside the logo's corner
        return writePng(photo, &changed, inBands, sink);
    };
    auto swappedInFile = standard;
    swappedInFile.encode = [&](const ImageView& photo, const PixelPatch&, PngByteSink& sink) {
        ImageView swapped = photo;
        std::swap(swapped.w, swapped.h);
        swapped.stride = swapped.w * 4;
        return writePng(swapped, inBands, sink);
    };
    auto notAnImageInFile = standard;
    notAnImageInFile.encode = [](const ImageView&, const PixelPatch&, PngByteSink& sink) {
        const std::vector<std::uint8_t> text{'n', 'o', 't', ' ', 'a', ' ', 'P', 'N', 'G'};
        return sink.write(text);
    };
    auto pixelRightOfLogoChanged = standard;
    pixelRightOfLogoChanged.composite = [](const Raster& photo, const Raster& logo, const WatermarkSettings& s) {
        auto marked = wholeImagePatch(photo, logo, s);
        const auto& p = marked->placement;
        const auto x = p.x + p.w;  // just right of the rectangle, on a row inside it
        if (x < photo.w) marked->patch.pixels[static_cast<std::size_t>(((p.y + p.h - 1) * photo.w + x) * 4)] ^= 0x80;
        return marked;
    };
    auto pixelAboveLogoChanged = standard;
    pixelAboveLogoChanged.composite = [](const Raster& photo, const Raster& logo, const WatermarkSettings& s) {
        auto marked = wholeImagePatch(photo, logo, s);
        const auto& p = marked->placement;
        marked->patch.pixels[static_cast<std::size_t>(((p.y - 1) * photo.w + p.x) * 4 + 1)] ^= 1;
        return marked;
    };
    auto partialSave = standard;
    partialSave.encode = [](const ImageView&, const PixelPatch&, PngByteSink& sink) {
        // More than the sink gathers, so that the part reaches the file.
        std::vector<std::uint8_t> partial(std::size_t{256} << 10, 0x89);
        (void)sink.write(partial);
        return false;
    };

    struct Case {
        const char* name;
        const PhotoPipeline& pipeline;
        std::string_view error;
    };
    const Case cases[] = {
        {"one byte differs in the file", byteChangedInFile, "Saved PNG pixel verification failed"},
        {"width and height swapped in the file", swappedInFile, "Saved PNG pixel verification failed"},
        {"the file is not an image", notAnImageInFile, failure_text::unreadableImage},
        {"pixel just right of the logo changed", pixelRightOfLogoChanged, "Pixels outside logo changed"},
        {"pixel just above the logo changed", pixelAboveLogoChanged, "Pixels outside logo changed"},
        {"save fails after writing part", partialSave, failure_text::pngWriteFailed},
    };
    test_support::writePhotoPng(photos / "sub/a.png", 64, 48);
    std::int64_t failed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(process(photos / "sub/a.png", c.pipeline));
        ++failed;
        EXPECT_EQ(run->failed, failed);
        EXPECT_EQ(run->successful, 0);
        EXPECT_EQ(run->processed, failed);
        EXPECT_TRUE(run->pending.empty());
        const auto row = rows().back();
        std::vector<std::string> expected{"sub/a.png", "Photos/sub/a.png.png", "FAILED"};
        expected.resize(12);
        expected.insert(expected.end(), {"false", "false", std::string(c.error)});
        EXPECT_EQ(row, expected);
        // The mirrored folder was made before the write; it stays, empty.
        EXPECT_EQ(entriesUnder(output / "Photos"), std::vector<std::string>{"sub"});
    }
}

TEST_F(PhotoProcessingTest, AnExistingOutputFileIsNeverReplaced) {
    test_support::writePhotoPng(photos / "a.png");
    test_support::writeBytes(output / "Photos/a.png.png", "already here");
    ASSERT_TRUE(process(photos / "a.png"));
    const auto row = rows().back();
    EXPECT_EQ(row[2], "FAILED");
    EXPECT_EQ(row[14], "File exists: " + (output / "Photos/a.png.png").string());
    EXPECT_EQ(readBytes(output / "Photos/a.png.png"), "already here");
    EXPECT_TRUE(hiddenFilesUnderPhotos().empty());
}

// A photo that has turned into something else since the scan fails on its own row, named as the
// scan found it, and nothing outside the folder is read: a link out of the folder (at the photo or
// on the way), a link to another photo of the folder, a FIFO (which must not hang the open), a
// folder and a path that is not below the folder at all.
TEST_F(PhotoProcessingTest, APhotoThatChangedSinceTheScanFailsOnItsOwnRow) {
    test_support::writePhotoPng(root / "elsewhere.png");
    test_support::writePhotoPng(photos / "inside.png");
    std::filesystem::create_symlink(root / "elsewhere.png", photos / "escape.png");
    std::filesystem::create_directory_symlink(root.path(), photos / "up");
    std::filesystem::create_symlink(photos / "inside.png", photos / "twin.png");
    ASSERT_EQ(mkfifo((photos / "pipe.png").c_str(), 0600), 0);
    std::filesystem::create_directories(photos / "folder.png");
    struct Case {
        std::filesystem::path photo;
        std::string source;
        std::string_view error;
    };
    const std::vector<Case> cases{
        {photos / "escape.png", "escape.png", batch_text::photoOutsideFolder},
        {photos / "up/elsewhere.png", "up/elsewhere.png", batch_text::photoOutsideFolder},
        {photos / "twin.png", "twin.png", batch_text::photoOutsideFolder},
        {photos / "pipe.png", "pipe.png", failure_text::unreadableImage},
        {photos / "folder.png", "folder.png", failure_text::unreadableImage},
        {photos / "gone.png", "gone.png", failure_text::unreadableImage},
        {root / "elsewhere.png", "elsewhere.png", batch_text::photoOutsideFolder},
    };
    std::int64_t failed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.photo);
        ASSERT_TRUE(process(c.photo));
        ++failed;
        const auto row = rows().back();
        ASSERT_EQ(row.size(), 15u);
        EXPECT_EQ(row[0], c.source);
        EXPECT_EQ(row[2], "FAILED");
        EXPECT_EQ(row[14], c.error);
    }
    EXPECT_EQ(run->processed, failed);
    EXPECT_EQ(run->failed, failed);
    EXPECT_EQ(run->successful, 0);
}

// A sparse file larger than any image the limits allow, and than the memory there is, is refused
// unread rather than allocated for.
TEST_F(PhotoProcessingTest, AFileLargerThanAnyImageIsRefusedUnread) {
    test_support::writeBytes(photos / "huge.jpg", "");
    std::filesystem::resize_file(photos / "huge.jpg", std::uintmax_t{1} << 40);
    ASSERT_TRUE(processPhoto(photos / "huge.jpg", *run));
    std::filesystem::remove(photos / "huge.jpg");
    const auto row = rows().back();
    EXPECT_EQ(row[0], "huge.jpg");
    EXPECT_EQ(row[2], "FAILED");
    EXPECT_EQ(row[14], failure_text::pixelsUnavailable);
}

TEST_F(PhotoProcessingTest, TheTwentyFourthThumbnailWritesASheet) {
    for (int i = 0; i < 24; ++i) {
        const auto photo = photos / ("p" + std::to_string(10 + i) + ".png");
        test_support::writePhotoPng(photo, 20, 10, i);
        ASSERT_TRUE(process(photo));
        EXPECT_EQ(run->pending.size(), static_cast<std::size_t>((i + 1) % 24));
    }
    EXPECT_EQ(run->sheetNumber, 1);
    EXPECT_EQ(entriesUnder(output / "Previews"), std::vector<std::string>{"preview_001.png"});
}

TEST_F(PhotoProcessingTest, AFailedSheetKeepsItsThumbnailsAndNumber) {
    test_support::writePhotoPng(photos / "a.png");
    ASSERT_TRUE(process(photos / "a.png"));
    std::filesystem::remove_all(output / "Previews");
    const auto flushed = writePendingSheet(*run);
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().description(), failure_text::previewWriteFailed);
    EXPECT_EQ(run->pending.size(), 1u);
    EXPECT_EQ(run->sheetNumber, 1);

    // A folder made again in its place is not the run's: the run writes only into the folders it
    // holds, so it is given the new one here.
    std::filesystem::create_directories(output / "Previews");
    run->folders.previews = test_support::held(output / "Previews");
    ASSERT_TRUE(writePendingSheet(*run));
    EXPECT_TRUE(run->pending.empty());
    EXPECT_EQ(entriesUnder(output / "Previews"), std::vector<std::string>{"preview_002.png"});
    EXPECT_TRUE(writePendingSheet(*run));  // nothing pending: no sheet
    EXPECT_EQ(run->sheetNumber, 2);
}

TEST(SheetLocationTest, NumbersArePaddedToThreeDigits) {
    EXPECT_EQ(sheetName(1), "preview_001.png");
    EXPECT_EQ(sheetName(42), "preview_042.png");
    EXPECT_EQ(sheetName(1000), "preview_1000.png");
}

}  // namespace
}  // namespace quorlin
