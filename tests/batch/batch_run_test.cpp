/*
 * Runs `runBatch` end to end on real image files in a temporary folder and judges it by what it
 * leaves on disk, what it returns and what it reports as progress. The fixture's `run` reads the
 * photos, logo and destination paths at the moment of the call, so a test prepares or replaces
 * them first; it then collects progress reports and applies the checks common to the tests that
 * use it. Afterwards a test reads back the CSV report, the summary, the written PNGs and the
 * preview sheets. Where the order or overlap of stages matters, `StageLog` supplies a pipeline
 * that records each stage around the standard one and can hold a photo's verification until
 * another stage has happened.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "batch/batch_run.hpp"
#include "batch/qc_report.hpp"
#include "batch/photo_files.hpp"
#include "batch/report_reading.hpp"
#include "image/decode.hpp"
#include "image/failure.hpp"
#include "support/codec_writers.hpp"
#include "support/test_images.hpp"
#include "support/decode_file.hpp"

namespace quorlin {
namespace {

using test_support::decodeFile;

using test_support::entriesUnder;
using test_support::linesOf;
using test_support::quotedFields;
using test_support::readBytes;
using test_support::snapshot;
using test_support::TempFolder;

// The scan test expects these values spelled out in the summary as "Bottom right, 14% width, 100%
// opacity.", so a change here must be matched there.
const WatermarkSettings settings{Position::bottomRight, 14.0, 100.0};

// One call of the progress callback. `handled` already counts the photo being reported, so the
// first report of five is {1, 5, ...}, and `name` is the bare file name even for a photo in a
// subfolder. The defaulted equality lets tests compare whole report lists at once.
struct Progress {
    std::int64_t handled;
    std::int64_t total;
    std::string name;
    friend bool operator==(const Progress&, const Progress&) = default;
};

// The stages of a run's pipeline as they happen, on whichever thread: "decoded pK" (photo K is told
// by its width, 20 + K), "decode failed", "encode pK", "verify pK". `onVerify` is called on the
// run's thread as photo K is read back, and may wait there for a stage of another photo to begin.
class StageLog {
public:
    // Set this before the run starts. It is called with `mutex_` released, which is what allows it
    // to call `waitFor` without a deadlock.
    std::function<void(int photo)> onVerify;

    void add(const std::string& event) {
        {
            // The inner scope releases the lock before the notification, so a woken waiter does
            // not run straight into a mutex that is still held.
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        }
        changed_.notify_all();
    }
    // True once `event` is recorded; false when it is still missing after a long while (a run that
    // never loads a photo ahead would otherwise wait here forever).
    bool waitFor(const std::string& event) {
        // The predicate is tested before the first wait and events are not removed, so an event
        // recorded before this call returns true at once and no wake-up can be missed.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return std::ranges::find(events_, event) != events_.end(); });
    }
    // Hands out a copy made under the lock, so the caller can walk through it while another thread
    // is still adding events.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events of the run's own stages, encode and verify, in order.
    std::vector<std::string> runStages() const {
        std::vector<std::string> stages;
        for (const auto& event : events()) {
            // The prefix covers both "decoded pK" and "decode failed". These are left out because
            // loading ahead makes their position among the encode and verify events depend on
            // thread timing, which would make an exact comparison unstable.
            if (!event.starts_with("decode")) stages.push_back(event);
        }
        return stages;
    }

    // Wraps the standard stages and passes their results through unchanged, so the run does its
    // real work. The wrappers capture `this`, so the log must outlive the run that uses them.
    PhotoPipeline pipeline() {
        auto pipeline = PhotoPipeline::standard();
        // Undoes the width rule of the tests: a photo 23 pixels wide gives "p3". It holds only for
        // photos written with a width of 20 + K and no turning orientation.
        const auto name = [](std::int64_t width) { return "p" + std::to_string(width - 20); };
        // The init-capture copies the standard function before the assignment replaces it; calling
        // `pipeline.decodePhoto` inside the lambda instead would not reach that original.
        pipeline.decodePhoto = [this, name, decode = pipeline.decodePhoto](std::span<const std::uint8_t> bytes) {
            auto decoded = decode(bytes);
            // Recorded after decoding, so whoever waits for "decoded p1" knows the pixels are
            // ready. A failed decode has no raster and so no width to name the photo by, which is
            // why its event carries no number.
            add(decoded ? "decoded " + name(decoded->raster.w) : "decode failed");
            return decoded;
        };
        pipeline.encode = [this, name, encode = pipeline.encode](const ImageView& photo, const PixelPatch& patch,
                                                                 PngByteSink& sink) {
            // Encode and verify are recorded before their work starts, unlike decode, so the log
            // shows the order in which they begin.
            add("encode " + name(photo.w));
            return encode(photo, patch, sink);
        };
        pipeline.verify = [this, name, verify = pipeline.verify](std::span<const std::uint8_t> file,
                                                                  const Raster& photo, const PixelPatch& patch,
                                                                  const Placement& placement) {
            add("verify " + name(photo.w));
            // The hook runs before the real verification. While it waits, this photo is
            // unfinished, so a decode event that arrives in the meantime proves that the two
            // photos overlap.
            if (onVerify) onVerify(static_cast<int>(photo.w - 20));
            return verify(file, photo, patch, placement);
        };
        return pipeline;
    }

private:
    // Mutable so that the const `events()` can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// A photos folder, a logo beside it and an empty destination, with the checks every run must pass:
// the photos folder is left exactly as it was and no temporary file remains.
class BatchRunTest : public ::testing::Test {
protected:
    // Must stay the first member: the paths below are initialised from it, in order of
    // declaration.
    TempFolder root;
    std::filesystem::path photos = root / "photos";
    std::filesystem::path logo = root / "logo.png";
    std::filesystem::path destination = root / "out";
    // Grows across calls of `run`. A test that runs more than once and compares the list has to
    // clear it in between.
    std::vector<Progress> reports;

    void SetUp() override {
        std::filesystem::create_directories(photos);
        std::filesystem::create_directories(destination);
        test_support::writeLogoPng(logo);
    }

    // Runs the batch on the fixture's current paths and applies the shared checks whether or not
    // the run succeeded. By default there is no stop request, no extra progress hook and no
    // replacement pipeline. The checks are EXPECTs, so the result still reaches the test when one
    // fails.
    std::expected<BatchResult, BatchError> run(std::stop_token stop = {},
                                               const std::function<void(std::int64_t)>& onProgress = {},
                                               std::optional<PhotoPipeline> pipeline = std::nullopt) {
        // Taken anew for each call, so a test may change the photos between two runs.
        const auto before = snapshot(photos);
        auto result = runBatch(
            {photos, logo, destination, settings, std::nullopt},
            [&](std::int64_t handled, std::int64_t total, const std::string& name) {
                reports.push_back({handled, total, name});
                // The default `std::function` is empty, and calling an empty one throws, hence the
                // test. The report is stored first, so a hook that looks at `reports` finds the
                // current photo in it.
                if (onProgress) onProgress(handled);
            },
            stop, BatchSeams{systemFileOperations(), std::move(pipeline), {}});
        EXPECT_EQ(snapshot(photos), before) << "the photos folder changed";
        for (const auto& entry : entriesUnder(destination)) {
            const auto name = std::filesystem::path(entry).filename().string();
            // A leading dot is taken as the mark of a temporary file, at whatever depth it turns
            // up below the destination.
            EXPECT_FALSE(name.starts_with(".")) << "left behind: " << entry;
        }
        return result;
    }

    // The data rows of the CSV report in file order, each split into its 15 fields. The tests
    // index them by position: 0 source, 1 output path, 2 status, 3 to 7 stored size, upright size
    // and orientation, 8 to 11 the logo's x, y, width and height, 14 the error text.
    static std::vector<std::vector<std::string>> rows(const BatchResult& result) {
        const auto lines = linesOf(readBytes(result.output / "QC_report.csv"));
        std::vector<std::vector<std::string>> fields;
        // Starts at 1 to leave out the header, so a report holding nothing else gives an empty
        // list.
        for (std::size_t i = 1; i < lines.size(); ++i) fields.push_back(quotedFields(lines[i]));
        return fields;
    }

    // Summary lines by position: 1 found, 2 processed, 3 successful, 4 failed, 5 unprocessed, 6
    // stopped. Adding a line near the top of the summary would shift these indexes in several
    // tests.
    static std::vector<std::string> summary(const BatchResult& result) {
        return linesOf(readBytes(result.output / "Processing_summary.txt"));
    }
};

// Writes five photos that count among entries that must be passed over: other or missing
// extensions, hidden names, a folder named like a photo, symbolic links and the logo itself. A
// total of 5 therefore checks all these exclusions together.
TEST_F(BatchRunTest, ScansSupportedRegularFilesAndOrdersThemByPath) {
    test_support::writeJpeg(photos / "IMG_1.JPG", 64, 48, 6);
    test_support::writeJpeg(photos / "img_2.jpeg", 64, 48);
    test_support::writePhotoPng(photos / "b.Png");
    test_support::writePhotoPng(photos / "sub/a.png");
    test_support::writePhotoPng(photos / "sub/deeper/z.PNG");
    test_support::writeBytes(photos / "notes.txt", "not a photo");
    // Holds real PNG data, as do the hidden files and "noextension" below, so they are passed over
    // for their names and not because they fail to decode.
    test_support::writePhotoPng(photos / "photo.jpg.txt");
    test_support::writePhotoPng(photos / ".hidden.jpg");
    test_support::writePhotoPng(photos / ".hidden/inside.png");
    test_support::writePhotoPng(photos / "noextension");
    std::filesystem::create_directories(photos / "x.jpg");
    std::filesystem::create_symlink(photos / "IMG_1.JPG", photos / "link.jpg");
    std::filesystem::create_directory_symlink(photos / "sub", photos / "linked");
    // The logo lies inside the photos folder under a supported extension, and must still not be
    // counted as a photo or stamped with itself.
    test_support::writeLogoPng(photos / "my logo.png");
    logo = photos / "my logo.png";

    const auto result = run();
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->total, 5);
    EXPECT_EQ(result->successful, 5);
    EXPECT_FALSE(result->stopReason);
    EXPECT_EQ(result->output.parent_path(), destination);
    // The folder name is the photos folder's name, a UTC time with dashes in place of colons, and
    // six upper-case hexadecimal digits. Only the form is checked, not the time itself.
    EXPECT_TRUE(std::regex_match(result->output.filename().string(),
                                 std::regex("photos-Watermarked-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\dZ-[0-9A-F]{6}")))
        << result->output;

    // The order is case-sensitive by path: capital "I" sorts before "b", which sorts before small
    // "i", and the "sub/" paths come last. Reports give the bare name "a.png", while the CSV gives
    // "sub/a.png".
    const std::vector<Progress> expectedReports{
        {1, 5, "IMG_1.JPG"}, {2, 5, "b.Png"}, {3, 5, "img_2.jpeg"}, {4, 5, "a.png"}, {5, 5, "z.PNG"}};
    EXPECT_EQ(reports, expectedReports);

    const auto report = rows(*result);
    ASSERT_EQ(report.size(), 5u);
    const std::vector<std::string> sources{"IMG_1.JPG", "b.Png", "img_2.jpeg", "sub/a.png", "sub/deeper/z.PNG"};
    for (std::size_t i = 0; i < report.size(); ++i) {
        SCOPED_TRACE(sources[i]);
        ASSERT_EQ(report[i].size(), 15u);
        EXPECT_EQ(report[i][0], sources[i]);
        // ".png" is added to the full source name, not put in place of its extension, so "b.Png"
        // becomes "b.Png.png". Sources such as a.jpg and a.png in one folder thus keep separate
        // outputs.
        EXPECT_EQ(report[i][1], "Photos/" + sources[i] + ".png");
        EXPECT_EQ(report[i][2], "PASS");
        EXPECT_EQ(report[i][12], "true");
        EXPECT_EQ(report[i][13], "true");
        EXPECT_EQ(report[i][14], "");
        EXPECT_TRUE(std::filesystem::is_regular_file(result->output / report[i][1]));
    }
    // The rotated JPEG: stored 64 x 48 with orientation 6, written upright at 48 x 64.
    EXPECT_EQ(std::vector<std::string>(report[0].begin() + 3, report[0].begin() + 8),
              (std::vector<std::string>{"64", "48", "48", "64", "6"}));
    EXPECT_EQ(test_support::pngSize(readBytes(result->output / "Photos/IMG_1.JPG.png")), (std::pair<std::int64_t, std::int64_t>{48, 64}));
    // img_2.jpeg was written without an orientation argument, and the report shows it as 1.
    EXPECT_EQ(report[2][7], "1");

    EXPECT_EQ(entriesUnder(result->output),
              (std::vector<std::string>{"Photos", "Photos/IMG_1.JPG.png", "Photos/b.Png.png", "Photos/img_2.jpeg.png",
                                        "Photos/sub", "Photos/sub/a.png.png", "Photos/sub/deeper",
                                        "Photos/sub/deeper/z.PNG.png", "Previews", "Previews/preview_001.png",
                                        "Processing_summary.txt", "QC_report.csv"}));
    EXPECT_TRUE(readBytes(result->output / "QC_report.csv").starts_with(reportHeader));

    const auto lines = summary(*result);
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[1], "Found: 5");
    EXPECT_EQ(lines[2], "Processed: 5");
    EXPECT_EQ(lines[3], "Successful: 5");
    EXPECT_EQ(lines[4], "Failed: 0");
    EXPECT_EQ(lines[5], "Unprocessed: 0");
    EXPECT_EQ(lines[6], "Stopped: No");
    EXPECT_EQ(lines[7], "Source: " + photos.string());
    EXPECT_EQ(lines[8], "Logo: " + logo.string());
    EXPECT_EQ(lines[9], "Placement: Bottom right, 14% width, 100% opacity.");
}

// Each case must end the run with a `Failure` that names the input at fault, and must leave the
// whole root as it was, with no output folder begun.
TEST_F(BatchRunTest, RunEndingErrorsLeaveNothingNew) {
    test_support::writePhotoPng(photos / "a.png");
    // A few hundred kilobytes that decode to a quarter of a gigabyte: more than any logo may be.
    const auto logoBomb = root / "bomb.png";
    // 8001 x 8000 is 64,008,000 pixels, or 256,032,000 bytes at four bytes each.
    test_support::writeFile(logoBomb, test_support::largeClearPng(8001, 8000));
    const auto transparentLogo = root / "clear.png";
    // 256 zero bytes make 64 pixels whose alpha is 0, so the file decodes properly but has nothing
    // to draw.
    test_support::writePng(transparentLogo, 8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 0));
    const auto garbageLogo = root / "garbage.png";
    test_support::writeBytes(garbageLogo, "this is not an image");
    // Despite its name the folder has entries: a text file, a hidden photo and a link to a photo.
    // None of them counts, so the run must report that there are no supported photos.
    const auto emptyFolder = root / "empty";
    test_support::writeBytes(emptyFolder / "notes.txt", "text");
    test_support::writePhotoPng(emptyFolder / ".hidden.png");
    std::filesystem::create_symlink(photos / "a.png", emptyFolder / "link.png");
    // "alias/out" lies inside the photos folder only once the link is followed, so comparing the
    // paths as written would miss it. The case after it has the link on the photos side instead.
    std::filesystem::create_directory_symlink(photos, root / "alias");

    struct Case {
        const char* name;
        std::filesystem::path folder;
        std::filesystem::path logo;
        std::filesystem::path destination;
        std::string_view error;
        ErrorSubject subject;
    };
    const Case cases[] = {
        {"destination is the folder", photos, logo, photos, batch_text::outputInsideFolder, ErrorSubject::destination},
        {"destination inside the folder", photos, logo, photos / "out", batch_text::outputInsideFolder, ErrorSubject::destination},
        {"destination deep inside", photos, logo, photos / "x/y", batch_text::outputInsideFolder, ErrorSubject::destination},
        {"destination through a link", photos, logo, root / "alias/out", batch_text::outputInsideFolder, ErrorSubject::destination},
        {"folder through a link, destination inside", root / "alias", logo, photos / "out",
         batch_text::outputInsideFolder, ErrorSubject::destination},
        {"transparent logo", photos, transparentLogo, destination, failure_text::logoTransparent, ErrorSubject::logo},
        {"unreadable logo", photos, garbageLogo, destination, failure_text::unreadableImage, ErrorSubject::logo},
        {"missing logo", photos, root / "missing.png", destination, failure_text::unreadableImage, ErrorSubject::logo},
        {"logo of more pixels than a logo may have", photos, logoBomb, destination, failure_text::decodingFailed,
         ErrorSubject::logo},
        {"missing folder", root / "missing", logo, destination, batch_text::cannotReadFolder, ErrorSubject::photosFolder},
        {"folder is a file", photos / "a.png", logo, destination, batch_text::cannotReadFolder, ErrorSubject::photosFolder},
        {"no supported photo", emptyFolder, logo, destination, batch_text::noSupportedPhotos, ErrorSubject::photosFolder},
    };
    // Taken after all inputs are written and compared after each case, so a leftover is reported
    // under the case that made it.
    const auto before = snapshot(root.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls `runBatch` directly because the folder, logo and destination vary by case and the
        // check here covers the whole root, which is wider than the fixture's.
        const auto result = runBatch({c.folder, c.logo, c.destination, settings, std::nullopt}, {}, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().description(), c.error);
        EXPECT_TRUE(std::holds_alternative<Failure>(result.error().error));
        EXPECT_EQ(result.error().subject, c.subject);
        EXPECT_EQ(snapshot(root.path()), before);
    }
}

TEST_F(BatchRunTest, AcceptsDestinationsBesideAndAboveTheFolder) {
    test_support::writePhotoPng(photos / "a.png");
    // "photos2" and "photos-old" begin with the same letters as "photos" without being inside it,
    // so a plain text prefix test would wrongly refuse them. The root is the parent of the photos
    // folder, which is allowed too.
    for (const auto& place : {root / "photos2", root / "photos-old", root.path()}) {
        SCOPED_TRACE(place);
        destination = place;
        std::filesystem::create_directories(place);
        const auto result = run();
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_EQ(result->output.parent_path(), place);
    }
}

// A photo that fails does not end the run: it still counts towards the total, gets its progress
// report and its row, and leaves no file under Photos.
TEST_F(BatchRunTest, FailedPhotosGetFailedRowsAndNoOutput) {
    test_support::writePhotoPng(photos / "good.png");
    test_support::writeJpeg(photos / "scans/cmyk.jpg", 32, 24, 0, true);
    test_support::writeBytes(photos / "broken.jpg", "not a photo at all");
    test_support::writeBytes(photos / "empty.bmp", "");
    test_support::writePng(photos / "deep.png", 16, 8, test_support::patternRgba(16, 8), true);

    const auto result = run();
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->total, 5);
    EXPECT_EQ(result->successful, 1);
    EXPECT_FALSE(result->stopReason);
    EXPECT_EQ(reports.size(), 5u);

    struct Expected {
        std::string source;
        std::string_view error;
    };
    // Listed in scan order, because the rows are matched to it by index. An empty error marks the
    // photo that must pass.
    const Expected expected[] = {
        {"broken.jpg", failure_text::unreadableImage}, {"deep.png", failure_text::only8Bit},
        {"empty.bmp", failure_text::unreadableImage},  {"good.png", ""},
        {"scans/cmyk.jpg", failure_text::rgbOrGrayRequired},
    };
    const auto report = rows(*result);
    ASSERT_EQ(report.size(), 5u);
    for (std::size_t i = 0; i < report.size(); ++i) {
        SCOPED_TRACE(expected[i].source);
        if (expected[i].error.empty()) {
            EXPECT_EQ(report[i][2], "PASS");
            continue;
        }
        std::vector<std::string> failedRow{expected[i].source, "Photos/" + expected[i].source + ".png", "FAILED"};
        // Builds the 15 fields of a failed row: three known ones, then empty strings up to index
        // 11 for the sizes, orientation and logo rectangle, then two "false" flags and the error
        // text. The output path is filled in although no such file is written.
        failedRow.resize(12);
        failedRow.insert(failedRow.end(), {"false", "false", std::string(expected[i].error)});
        EXPECT_EQ(report[i], failedRow);
    }
    EXPECT_EQ(entriesUnder(result->output / "Photos"), (std::vector<std::string>{"good.png.png"}));
    const auto lines = summary(*result);
    EXPECT_EQ(lines[2], "Processed: 5");
    EXPECT_EQ(lines[3], "Successful: 1");
    EXPECT_EQ(lines[4], "Failed: 4");
}

// Failures alone are not a stop: the run returns a result with no stop reason. The Previews and
// Photos folders exist but stay empty, since there is no thumbnail to put on a sheet.
TEST_F(BatchRunTest, EveryPhotoFailingStillEndsNormallyWithoutSheets) {
    test_support::writeBytes(photos / "a.jpg", "nope");
    test_support::writeBytes(photos / "b.png", "nope");
    const auto result = run();
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->successful, 0);
    EXPECT_EQ(result->total, 2);
    EXPECT_FALSE(result->stopReason);
    EXPECT_TRUE(entriesUnder(result->output / "Previews").empty());
    EXPECT_TRUE(entriesUnder(result->output / "Photos").empty());
    EXPECT_EQ(summary(*result)[6], "Stopped: No");
}

// Checks both sides of the limit: 24 photos fill one sheet exactly and must not start an empty
// second one, while the 25th needs a new sheet. A full sheet is 1200 x 1440 and one with a single
// thumbnail 1200 x 240, which fits six rows of four, with the last sheet cut to the rows it uses.
TEST_F(BatchRunTest, SheetsHoldTwentyFourThumbnailsEach) {
    for (const int count : {24, 25}) {
        SCOPED_TRACE(count);
        std::filesystem::remove_all(photos);
        for (int i = 0; i < count; ++i) {
            // Counting from 100 keeps the numbers at three digits, so the order by name is also
            // the order by number.
            test_support::writePhotoPng(photos / ("p" + std::to_string(100 + i) + ".png"), 32, 24, i);
        }
        reports.clear();
        const auto result = run();
        ASSERT_TRUE(result) << result.error().description();
        EXPECT_EQ(result->successful, count);
        const auto sheets = entriesUnder(result->output / "Previews");
        if (count == 24) {
            EXPECT_EQ(sheets, std::vector<std::string>{"preview_001.png"});
        } else {
            EXPECT_EQ(sheets, (std::vector<std::string>{"preview_001.png", "preview_002.png"}));
            EXPECT_EQ(test_support::pngSize(readBytes(result->output / "Previews/preview_002.png")),
                      (std::pair<std::int64_t, std::int64_t>{1200, 240}));
        }
        EXPECT_EQ(test_support::pngSize(readBytes(result->output / "Previews/preview_001.png")),
                  (std::pair<std::int64_t, std::int64_t>{1200, 1440}));
    }
}

TEST_F(BatchRunTest, TheTwentyFourthPhotoWritesTheFirstSheetBeforeItsProgressReport) {
    for (int i = 0; i < 25; ++i) test_support::writePhotoPng(photos / ("p" + std::to_string(100 + i) + ".png"), 16, 12, i);
    std::vector<bool> sheetSeen;
    // Looks at the disk from inside the progress callback, so it sees what exists at the moment of
    // each report. It searches the whole destination because the name of the run's folder is not
    // known until `run` returns.
    const auto result = run({}, [&](std::int64_t) {
        const auto outputs = entriesUnder(destination);
        sheetSeen.push_back(std::ranges::any_of(outputs, [](const std::string& entry) {
            return entry.ends_with("Previews/preview_001.png");
        }));
    });
    ASSERT_TRUE(result) << result.error().description();
    ASSERT_EQ(sheetSeen.size(), 25u);
    // Index 23 is the 24th report. The 23rd must not see the sheet yet, and the 24th and 25th
    // must.
    for (std::size_t i = 0; i < sheetSeen.size(); ++i) EXPECT_EQ(sheetSeen[i], i >= 23) << "report " << i + 1;
}

// The stop is requested from within the third report, so the fourth photo is not handled: 3
// processed and 10 - 3 = 7 unprocessed. The three finished photos still get their rows and a
// partly filled sheet.
TEST_F(BatchRunTest, AStopAfterTheThirdPhotoKeepsWhatWasDone) {
    for (int i = 0; i < 10; ++i) test_support::writePhotoPng(photos / ("p" + std::to_string(i) + ".png"), 32, 24, i);
    std::stop_source stop;
    const auto result = run(stop.get_token(), [&](std::int64_t handled) {
        if (handled == 3) stop.request_stop();
    });
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->total, 10);
    EXPECT_EQ(result->successful, 3);
    EXPECT_EQ(result->stopReason, std::optional<std::string>(batch_text::stopped));
    EXPECT_EQ(reports, (std::vector<Progress>{{1, 10, "p0.png"}, {2, 10, "p1.png"}, {3, 10, "p2.png"}}));
    EXPECT_EQ(rows(*result).size(), 3u);
    EXPECT_EQ(entriesUnder(result->output / "Previews"), std::vector<std::string>{"preview_001.png"});
    const auto lines = summary(*result);
    EXPECT_EQ(lines[1], "Found: 10");
    EXPECT_EQ(lines[2], "Processed: 3");
    EXPECT_EQ(lines[5], "Unprocessed: 7");
    EXPECT_EQ(lines[6], "Stopped: Stopped. Completed photos were kept.");
}

TEST_F(BatchRunTest, AStopBeforeTheFirstPhotoStillWritesTheOutputTree) {
    test_support::writePhotoPng(photos / "a.png");
    std::stop_source stop;
    // Requested before the run begins, so no photo is handled or reported. The run still returns a
    // result, with empty folders, a CSV report holding just its header, and a summary.
    stop.request_stop();
    const auto result = run(stop.get_token());
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->successful, 0);
    EXPECT_EQ(result->total, 1);
    EXPECT_EQ(result->stopReason, std::optional<std::string>(batch_text::stopped));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(entriesUnder(result->output),
              (std::vector<std::string>{"Photos", "Previews", "Processing_summary.txt", "QC_report.csv"}));
    EXPECT_EQ(readBytes(result->output / "QC_report.csv"), reportHeader);
    EXPECT_EQ(summary(*result)[2], "Processed: 0");
}

TEST_F(BatchRunTest, TwoRunsInOneSecondMakeTwoFolders) {
    test_support::writePhotoPng(photos / "a.png");
    const auto first = run();
    const auto second = run();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->output, second->output);
    // Each run adds seven entries: its own folder, Photos with one PNG, Previews with one sheet,
    // the summary and the CSV report. Should both runs fall in the same second, the six digits at
    // the end of the name are what keeps the folders apart.
    EXPECT_EQ(entriesUnder(destination).size(), 2u * 7u);
}

TEST_F(BatchRunTest, QuotesAndCommasInNamesAreQuotedInTheReport) {
    const std::string name = "say \"hi\", ok.png";
    test_support::writePhotoPng(photos / name);
    const auto result = run();
    ASSERT_TRUE(result) << result.error().description();
    const auto lines = linesOf(readBytes(result->output / "QC_report.csv"));
    ASSERT_EQ(lines.size(), 2u);
    // Compares the raw line and not `rows()`, so that the quoting itself is checked: each field is
    // wrapped in quotes and a quote inside it is doubled, while the comma stays as it is.
    EXPECT_TRUE(lines[1].starts_with("\"say \"\"hi\"\", ok.png\",\"Photos/say \"\"hi\"\", ok.png.png\",\"PASS\""))
        << lines[1];
    EXPECT_TRUE(std::filesystem::exists(result->output / "Photos" / (name + ".png")));
}

TEST_F(BatchRunTest, DestinationIsCreatedWhenMissing) {
    test_support::writePhotoPng(photos / "a.png");
    // Neither "new" nor "place" exists, so the run has to create both levels.
    destination = root / "new/place";
    const auto result = run();
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->output.parent_path(), destination);
}

// A TIFF that fails in its last strip, then one whose JPEG strip holds only the top half of its
// rows (libtiff leaves the rest of the strip unwritten), then a good one, each large enough for
// its samples to come from the pixel pool and reuse the one before's memory. Both damaged ones
// fail; the good one's PNG holds its own pixels wherever the logo is not.
TEST_F(BatchRunTest, DamagedTiffsFailAndNoneOfTheirPixelsReachTheNextPhoto) {
    constexpr std::uint32_t w = 1200, h = 1200;  // 4.3 MB of RGB samples
    // Fills rows from the top, three bytes per pixel with no padding, so pixel (x, y) starts at (y
    // * w + x) * 3. The comparison at the end of the test relies on this layout.
    const auto samples = [&](auto colour) {
        test_support::Bytes out;
        out.reserve(std::size_t{w} * h * 3);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::array<std::uint8_t, 3> rgb = colour(x, y);
                out.insert(out.end(), rgb.begin(), rgb.end());
            }
        }
        return out;
    };
    const auto lzw = [&](test_support::Bytes data) {
        test_support::TiffPage page;
        // With 64 rows to a strip, 1200 rows make 19 strips, the last one holding 1200 - 18 * 64 =
        // 48 rows.
        page.width = w, page.height = h, page.compression = COMPRESSION_LZW, page.rowsPerStrip = 64;
        page.data = std::move(data);
        return page;
    };

    auto damaged = lzw(samples([](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x * 3), 230, static_cast<std::uint8_t>(y)};
    }));
    // The page is written once to obtain its compressed strips, then again with the last one
    // overwritten by 0xFF. The first 18 strips stay decodable, so the failure comes after most of
    // the picture has been unpacked.
    damaged.codedStrips = test_support::tiffCodedStrips(test_support::writeTiff(damaged));
    std::fill(damaged.codedStrips.back().begin(), damaged.codedStrips.back().end(), 0xFF);
    test_support::writeFile(photos / "a_damaged.tif", test_support::writeTiff(damaged));

    test_support::TiffPage shortStrip;
    // One strip is declared to cover all 1200 rows, while the JPEG put into it has 600.
    shortStrip.width = w, shortStrip.height = h, shortStrip.rowsPerStrip = h;
    shortStrip.photometric = PHOTOMETRIC_YCBCR, shortStrip.compression = COMPRESSION_JPEG;
    const Raster topHalf{w, h / 2, PixelBytes(std::size_t{w} * h / 2 * 4, 90), ColorSpace::sRGB()};
    shortStrip.codedStrips = {test_support::makeJpeg(topHalf)};
    test_support::writeFile(photos / "b_short_strip.tif", test_support::writeTiff(shortStrip));

    const auto goodSamples = samples([](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x / 5), static_cast<std::uint8_t>(y / 5), 128};
    });
    // The prefixes a_, b_ and c_ fix the scan order, so the good photo is handled after both
    // damaged ones. Renaming the files could defeat the test.
    test_support::writeFile(photos / "c_good.tif", test_support::writeTiff(lzw(goodSamples)));

    const auto result = run();
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->successful, 1);
    const auto report = rows(*result);
    ASSERT_EQ(report.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(report[i][0]);
        EXPECT_EQ(report[i][2], "FAILED");
        EXPECT_EQ(report[i][14], failure_text::decodingFailed);
    }
    ASSERT_EQ(report[2][2], "PASS");
    EXPECT_EQ(entriesUnder(result->output / "Photos"), (std::vector<std::string>{"c_good.tif.png"}));

    const auto saved = decodeFile(result->output / "Photos/c_good.tif.png");
    ASSERT_TRUE(saved) << saved.error().description;
    ASSERT_EQ(saved->raster.pixels.size(), std::size_t{w} * h * 4);
    const std::int64_t logoX = std::stoll(report[2][8]), logoY = std::stoll(report[2][9]);
    const std::int64_t logoW = std::stoll(report[2][10]), logoH = std::stoll(report[2][11]);
    // Mismatches are counted and checked once at the end, since an EXPECT for each of 1,440,000
    // pixels could flood the output.
    std::int64_t wrong = 0;
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            // Skips the logo's rectangle as given in the report, with its right and bottom edges
            // excluded. Everywhere else the colours must be unchanged and the alpha 255.
            if (x >= logoX && x < logoX + logoW && y >= logoY && y < logoY + logoH) continue;
            const auto* out = saved->raster.pixels.data() + (y * w + x) * 4;
            const auto* in = goodSamples.data() + (y * w + x) * 3;
            if (out[0] != in[0] || out[1] != in[1] || out[2] != in[2] || out[3] != 255) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The next photo is decoded while the one in hand is verified; reports, rows and the run's own
// stages still follow the scan order, and a photo that fails to load keeps its place.
TEST_F(BatchRunTest, TheNextPhotoLoadsWhileTheOneInHandIsVerifiedAndOrderIsKept) {
    for (int k : {0, 1, 3}) test_support::writePhotoPng(photos / ("p" + std::to_string(k) + ".png"), 20 + k, 16, k);
    test_support::writeBytes(photos / "p2.png", "not a picture");
    // The event to wait for while photo K is verified, by index: p1 being decoded during p0, and
    // the broken p2 failing during p1. p2 never reaches verification and p3 has no successor, so
    // both entries are empty.
    const std::vector<std::string> next{"decoded p1", "decode failed", "", ""};
    StageLog log;
    std::vector<bool> overlapped;
    log.onVerify = [&](int photo) {
        // Appends on the run's thread alone, so the vector needs no lock. A wait that times out
        // adds false, and the comparison with {true, true} then fails.
        if (!next[static_cast<std::size_t>(photo)].empty()) overlapped.push_back(log.waitFor(next[static_cast<std::size_t>(photo)]));
    };
    const auto result = run({}, {}, log.pipeline());
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(overlapped, (std::vector<bool>{true, true}));
    // p2 is missing because a photo that fails to decode is neither encoded nor verified, yet it
    // keeps the third place in the reports and rows below.
    EXPECT_EQ(log.runStages(),
              (std::vector<std::string>{"encode p0", "verify p0", "encode p1", "verify p1", "encode p3", "verify p3"}));
    EXPECT_EQ(reports, (std::vector<Progress>{{1, 4, "p0.png"}, {2, 4, "p1.png"}, {3, 4, "p2.png"}, {4, 4, "p3.png"}}));
    std::vector<std::vector<std::string>> outcomes;
    for (const auto& row : rows(*result)) outcomes.push_back({row[0], row[2]});
    EXPECT_EQ(outcomes, (std::vector<std::vector<std::string>>{
                            {"p0.png", "PASS"}, {"p1.png", "PASS"}, {"p2.png", "FAILED"}, {"p3.png", "PASS"}}));
}

// A stop requested while a photo is verified ends the run after that photo, although the next one
// was already being loaded: it is dropped, never encoded, written or reported.
TEST_F(BatchRunTest, AStopDropsThePhotoLoadedAhead) {
    for (int k = 0; k < 5; ++k) test_support::writePhotoPng(photos / ("p" + std::to_string(k) + ".png"), 20 + k, 16, k);
    StageLog log;
    std::stop_source stop;
    bool loadedAhead = false;
    log.onVerify = [&](int photo) {
        if (photo != 1) return;
        // Waiting for p2 before requesting the stop makes sure that a loaded photo exists to be
        // dropped. Without the wait the stop could come first, and the test would pass without
        // having tried this case.
        loadedAhead = log.waitFor("decoded p2");
        stop.request_stop();
    };
    const auto result = run(stop.get_token(), {}, log.pipeline());
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_TRUE(loadedAhead);
    // p1 was under verification when the stop came and is still completed, saved and reported.
    // p2's decoding does not show here because `runStages` leaves out decode events.
    EXPECT_EQ(log.runStages(), (std::vector<std::string>{"encode p0", "verify p0", "encode p1", "verify p1"}));
    EXPECT_EQ(reports, (std::vector<Progress>{{1, 5, "p0.png"}, {2, 5, "p1.png"}}));
    EXPECT_EQ(result->successful, 2);
    EXPECT_EQ(result->stopReason, std::optional<std::string>(batch_text::stopped));
    EXPECT_EQ(rows(*result).size(), 2u);
    EXPECT_EQ(entriesUnder(result->output / "Photos"), (std::vector<std::string>{"p0.png.png", "p1.png.png"}));
    EXPECT_EQ(summary(*result)[2], "Processed: 2");
}

}  // namespace
}  // namespace quorlin
