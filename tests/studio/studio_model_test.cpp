/*
 * Drives StudioModel without its window: scripted choosers supply the locations, and signals,
 * status, progress, preview and output are checked as the model changes. Photo searches and
 * batches run on other threads, and their results reach the model through the Qt event loop, so
 * tests wait with qWaitFor or call processEvents before they look. Promises hold the worker at a
 * chosen point, which makes the order of events repeatable. The last tests use runBatch on real
 * images and check the files it leaves, also when the model is deleted during the run.
 */
#include "studio/studio_model.hpp"

#include "batch/batch_run.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "studio/display_image.hpp"
#include "studio_test_support.hpp"
#include "support/test_images.hpp"

namespace quorlin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Limit for waits on worker threads; reaching it makes the surrounding assertion fail.
constexpr int waitMs = 20000;

class StudioModelTest : public ::testing::Test {
protected:
    void SetUp() override { application(); }
    // Shared with the services given to each model, so a test can add answers and read the
    // recorded requests after the model is built.
    std::shared_ptr<ScriptedChooser> chooser = std::make_shared<ScriptedChooser>();
    TempFolder temp;
};

// A batch stand-in driven from the test: it reports, waits, and returns what it is told to.
struct ScriptedBatch {
    struct Report {
        std::int64_t handled;
        std::int64_t total;
        std::string name;
    };
    std::vector<Report> reports;
    std::expected<BatchResult, BatchError> outcome = BatchResult{};
    bool waitForStop = false;
    // Holds the runner at its end until the test sets it. A promise can be set only once, but its
    // shared future then stays ready, so later runs of the same batch pass straight through.
    std::promise<void> release;
    // Has to be declared after release: members are initialised in declaration order, and this one
    // takes its future from that promise.
    std::shared_future<void> released = release.get_future().share();
    // Counts progress calls that have come back, not calls begun, so a test that sees 1 knows the
    // first report has been dealt with.
    std::atomic<int> reportsReturned = 0;
    std::atomic<bool> sawStop = false;
    // Plain data written on the runner's thread. The test reads it only after seeing
    // reportsReturned rise, and that atomic orders the write before the read.
    WatermarkSettings settingsSeen;

    // The returned function keeps a pointer to this object, so the batch must outlive its runs.
    // Tests declare it before the model and wait for working() to turn false before it leaves
    // scope.
    BatchRunner runner() {
        return [this](const BatchRequest& request, const BatchProgress& progress,
                      std::stop_token stop) -> std::expected<BatchResult, BatchError> {
            settingsSeen = request.settings;
            for (const Report& r : reports) {
                progress(r.handled, r.total, r.name);
                ++reportsReturned;
            }
            if (waitForStop) {
                while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Recorded before the wait for release, so a test can examine the model after the
                // stop request has arrived but before the batch ends.
                sawStop = true;
            }
            released.wait();
            // Returned as a copy, so a second run ends with the same outcome.
            return outcome;
        };
    }
};

// Answers are used in the order given, so the three picks must follow the same order as the three
// answers. Picking the folder also sets a default destination, which the last pick replaces.
void chooseAll(ScriptedChooser& chooser, StudioModel& model, const fs::path& folder, const fs::path& logo,
               const fs::path& destination) {
    chooser.answer(folder);
    chooser.answer(logo);
    chooser.answer(destination);
    model.pickFolder();
    model.pickLogo();
    model.pickOutput();
}

TEST_F(StudioModelTest, NewModelHasTheInitialState) {
    StudioModel model(servicesWith(chooser));
    EXPECT_EQ(model.status(), QString::fromUtf8("Choose a photos folder and a logo to get started."));
    EXPECT_FALSE(model.ready());
    EXPECT_FALSE(model.working());
    EXPECT_EQ(model.progress(), 0.0);
    EXPECT_EQ(model.settings(), (WatermarkSettings{Position::bottomRight, 14, 100}));
    // Each of these converts to true when it holds a value, so one that is set is enough to fail
    // the check.
    EXPECT_FALSE(model.folder() || model.logo() || model.destination() || model.output());
    EXPECT_FALSE(model.preview() || model.previewLogo() || model.error());
}

TEST_F(StudioModelTest, ChoosersAskWithTheirMessagesAndDestinationDefaultsOnce) {
    StudioModel model(servicesWith(chooser));
    const fs::path first = temp / "shoot" / "day1";
    const fs::path second = temp / "other" / "day2";
    fs::create_directories(first);
    fs::create_directories(second);

    chooser->answer(first);
    model.pickFolder();
    EXPECT_EQ(model.folder(), first);
    // The default is the parent of the picked folder: temp/shoot for temp/shoot/day1.
    EXPECT_EQ(model.destination(), temp / "shoot");
    chooser->answer(second);
    model.pickFolder();
    EXPECT_EQ(model.folder(), second);
    EXPECT_EQ(model.destination(), temp / "shoot") << "a second folder keeps the first default";
    chooser->answer(temp / "exports");
    model.pickOutput();
    chooser->answer(first);
    model.pickFolder();
    EXPECT_EQ(model.destination(), temp / "exports") << "a chosen destination is never replaced";

    chooser->answer(temp / "logo.png");
    model.pickLogo();
    // The five picks were folder, folder, destination, folder and logo, so index 2 is the
    // destination request and index 4 the logo request.
    ASSERT_EQ(chooser->requests.size(), 5u);
    const QString folderMessage = QString::fromUtf8("Choose the folder with your photos.");
    EXPECT_TRUE(chooser->requests[0].directory);
    EXPECT_EQ(chooser->requests[0].message, folderMessage);
    EXPECT_TRUE(chooser->requests[2].directory);
    EXPECT_EQ(chooser->requests[2].message, QString::fromUtf8("Choose where the finished batch will be saved."));
    EXPECT_FALSE(chooser->requests[4].directory);
    EXPECT_EQ(chooser->requests[4].message, QString::fromUtf8("Choose a logo image."));
}

TEST_F(StudioModelTest, PickOutputWithoutFolderAndReadyFollowsTheThreeLocations) {
    StudioModel model(servicesWith(chooser));
    chooser->answer(temp / "out");
    model.pickOutput();
    EXPECT_EQ(model.destination(), temp / "out");
    EXPECT_FALSE(model.ready());
    chooser->answer(temp / "logo.png");
    model.pickLogo();
    EXPECT_FALSE(model.ready());
    chooser->answer(temp.path());
    model.pickFolder();
    // Neither out nor logo.png was created, so being ready depends on the three paths being set
    // and not on what is on disk.
    EXPECT_TRUE(model.ready());
}

TEST_F(StudioModelTest, CancelledChoosersChangeNothing) {
    writePng(temp / "photos" / "a.png", 40, 30, Qt::red);
    writePng(temp / "logo.png", 20, 10, Qt::white);
    TrackedThumbnailer tracked{[](const fs::path&) { return std::optional<QImage>(QImage(8, 6, QImage::Format_RGBA8888)); }};
    StudioModel model(servicesWith(chooser, tracked.get()));
    chooseAll(*chooser, model, temp / "photos", temp / "logo.png", temp / "out");
    // The search has to finish before the spy is attached, or its late result could be counted as
    // a change made by the cancelled picks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.preview().has_value(); }, waitMs));

    QSignalSpy changes(&model, &StudioModel::changed);
    // chooseAll has used up its three answers and no new one is given, so these picks stand for
    // cancelled choosers.
    model.pickFolder();
    model.pickLogo();
    model.pickOutput();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(model.folder(), temp / "photos");
    EXPECT_EQ(model.logo(), temp / "logo.png");
    EXPECT_EQ(model.destination(), temp / "out");
    EXPECT_TRUE(model.preview().has_value());
    EXPECT_TRUE(model.previewLogo().has_value());
}

// Pick folder A, then B, while both searches are held; the searches then end in either order.
TEST_F(StudioModelTest, OnlyTheSearchForTheCurrentFolderSetsThePreview) {
    for (const bool aFirst : {true, false}) {
        SCOPED_TRACE(aFirst ? "A's search ends first" : "B's search ends first");
        TempFolder folders;
        writePng(folders / "A" / "a.png", 4, 4, Qt::red);
        writePng(folders / "B" / "b.png", 4, 4, Qt::blue);
        // One gate per folder: a search stops inside the thumbnailer until its folder's promise is
        // set, which lets the test decide which search ends first.
        std::map<std::string, std::promise<void>> gates;
        std::map<std::string, std::shared_future<void>> opened;
        for (const char* name : {"A", "B"}) opened[name] = gates[name].get_future().share();
        // Both searches may be in this function at once. They only read the map, which was filled
        // before the model existed.
        TrackedThumbnailer tracked{[&opened](const fs::path& file) -> std::optional<QImage> {
            const std::string folder = file.parent_path().filename().string();
            opened.at(folder).wait();
            QImage image(4, 4, QImage::Format_RGBA8888);
            // The colour tells the two searches apart when the preview is checked: red came from
            // A, blue from B.
            image.fill(folder == "A" ? Qt::red : Qt::blue);
            return image;
        }};
        StudioModel model(servicesWith(chooser, tracked.get()));
        chooser->answer(folders / "A");
        model.pickFolder();
        chooser->answer(folders / "B");
        model.pickFolder();
        EXPECT_FALSE(model.preview().has_value());

        if (aFirst) {
            gates["A"].set_value();
            // With A's gate open and B's still shut, at most the test, the model and B's search
            // should hold the thumbnailer. A count of 3 or less therefore means that A's search
            // has let go of it.
            ASSERT_TRUE(QTest::qWaitFor([&] { return tracked.alive.use_count() <= 3; }, waitMs));
            // Delivers what A's search may have posted. Without this the next check could pass
            // merely because the result was still queued.
            QCoreApplication::processEvents();
            EXPECT_FALSE(model.preview().has_value()) << "A's thumbnail reached the preview";
            gates["B"].set_value();
            ASSERT_TRUE(QTest::qWaitFor([&] { return model.preview().has_value(); }, waitMs));
        } else {
            gates["B"].set_value();
            ASSERT_TRUE(QTest::qWaitFor([&] { return model.preview().has_value(); }, waitMs));
            gates["A"].set_value();
            // A preview already exists here, so waiting for one would prove nothing; the end of
            // A's search is seen by its copy of the thumbnailer going away.
            ASSERT_TRUE(QTest::qWaitFor([&] { return tracked.onlyTestAndModelHoldIt(); }, waitMs));
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return tracked.onlyTestAndModelHoldIt(); }, waitMs));
        QCoreApplication::processEvents();
        ASSERT_TRUE(model.preview().has_value());
        // B was picked last, so its photo must be shown in both orders, even when A's result
        // arrives after it.
        EXPECT_EQ(model.preview()->pixelColor(0, 0), QColor(Qt::blue));
    }
}

TEST_F(StudioModelTest, PreviewIsTheFirstReadablePhotoSkippingHiddenAndBrokenFiles) {
    const fs::path folder = temp / "photos";
    // This file and the next two hold red images that must be passed over: a hidden file, a file
    // in a hidden folder, and one whose last extension is .txt.
    writePng(folder / ".hidden.png", 30, 20, Qt::red);
    writePng(folder / ".cache" / "thumb.png", 30, 20, Qt::red);
    writePng(folder / "notes" / "readme.txt.png.txt", 30, 20, Qt::red);
    fs::create_directories(folder / "broken");
    {
        // The end of this block closes the stream, so the bytes are written out before the search
        // opens the file.
        std::ofstream broken(folder / "broken" / "bad.JPG", std::ios::binary);
        broken << "not a jpeg at all";
    }
    // The only usable photo lies two folders down and has an upper-case extension, so the search
    // must descend and ignore case. Green sets it apart from the red images.
    writePng(folder / "deep" / "inner" / "PHOTO.PNG", 2000, 1000, QColor(0, 200, 0));

    TrackedThumbnailer tracked{&displayThumbnail};
    StudioModel model(servicesWith(chooser, tracked.get()));
    chooser->answer(folder);
    model.pickFolder();
    EXPECT_FALSE(model.preview().has_value()) << "none until the search completes";
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.preview().has_value(); }, waitMs));
    // The longer side is brought down to 1000, so 2000 x 1000 is halved in both directions.
    EXPECT_EQ(model.preview()->size(), QSize(1000, 500));
    EXPECT_EQ(model.preview()->pixelColor(500, 250), QColor(0, 200, 0));
}

TEST_F(StudioModelTest, FolderWithoutReadablePhotosLeavesThePreviewEmpty) {
    const fs::path folder = temp / "photos";
    writePng(folder / ".hidden.png", 30, 20, Qt::red);
    writePng(folder / "picture.gif.txt", 30, 20, Qt::red);
    {
        std::ofstream broken(folder / "bad.png", std::ios::binary);
        // Starts like a PNG signature and goes on as plain text, so the name and first bytes look
        // right but decoding fails.
        broken << "\x89PNG truncated";
    }
    TrackedThumbnailer tracked{&displayThumbnail};
    StudioModel model(servicesWith(chooser, tracked.get()));
    QSignalSpy previews(&model, &StudioModel::previewChanged);
    chooser->answer(folder);
    model.pickFolder();
    // No preview will ever appear, so the end of the search is recognised by its copy of the
    // thumbnailer being released.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tracked.onlyTestAndModelHoldIt(); }, waitMs));
    QCoreApplication::processEvents();
    EXPECT_FALSE(model.preview().has_value());
    EXPECT_EQ(previews.count(), 2) << "cleared by the pick, then set to none by the search";
    EXPECT_EQ(model.status(), QString::fromUtf8("Choose a photos folder and a logo to get started."));
}

TEST_F(StudioModelTest, LogoPreviewIsUprightThumbnailOrNoneWhileTheLogoStaysSet) {
    writePng(temp / "logo.png", 1600, 400, QColor(255, 255, 255, 128));
    {
        std::ofstream broken(temp / "broken.png", std::ios::binary);
        broken << "nothing";
    }
    StudioModel model(servicesWith(chooser));
    chooser->answer(temp / "logo.png");
    model.pickLogo();
    // Checked without running the event loop: the logo's preview is set within pickLogo, unlike
    // the photo's, which arrives later.
    ASSERT_TRUE(model.previewLogo().has_value());
    // Scaled by 1000 / 1600 = 0.625, which turns the height of 400 into 250.
    EXPECT_EQ(model.previewLogo()->size(), QSize(1000, 250));
    chooser->answer(temp / "broken.png");
    model.pickLogo();
    EXPECT_EQ(model.logo(), temp / "broken.png");
    // The earlier logo's preview must be cleared too, or the old picture would stand beside the
    // new path.
    EXPECT_FALSE(model.previewLogo().has_value());
    // A few hundred kilobytes declaring more pixels than a logo may have: no preview, and no
    // quarter of a gigabyte decoded on the way.
    test_support::writeFile(temp / "bomb.png", test_support::largeClearPng(8001, 8000));
    // 8001 x 8000 is 64,008,000 pixels, or 256,032,000 bytes at four bytes each.
    chooser->answer(temp / "bomb.png");
    model.pickLogo();
    EXPECT_EQ(model.logo(), temp / "bomb.png");
    EXPECT_FALSE(model.previewLogo().has_value());
}

TEST_F(StudioModelTest, StartIsRefusedWhenNotReadyWithNothingChanged) {
    struct Case {
        const char* name;
        bool folder;
        bool logo;
        bool output;
    };
    // The "no logo" case gives no output because picking a folder already sets a default
    // destination, so the logo is the one thing missing.
    const Case cases[] = {{"no folder", false, true, true}, {"no logo", true, false, false}, {"nothing", false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Atomic because a batch runs on another thread, and declared before the model whose
        // runner refers to it.
        std::atomic<int> runs = 0;
        StudioModel model(servicesWith(chooser, nullptr, [&runs](auto&&...) -> std::expected<BatchResult, BatchError> {
            ++runs;
            return BatchResult{};
        }));
        // The comma keeps each answer and its pick under the same condition, so no unused answer
        // is left in the chooser shared by the cases.
        if (c.folder) chooser->answer(temp.path()), model.pickFolder();
        if (c.logo) chooser->answer(temp / "logo.png"), model.pickLogo();
        if (c.output) chooser->answer(temp / "out"), model.pickOutput();
        // Attached after the picks, so their own change signals are not counted.
        QSignalSpy changes(&model, &StudioModel::changed);
        model.start();
        EXPECT_EQ(changes.count(), 0);
        EXPECT_FALSE(model.working());
        EXPECT_EQ(runs, 0);
    }

    // While working: a second start changes nothing and runs nothing.
    ScriptedBatch batch;
    // The runner waits for release, so the model stays in its working state for as long as the
    // test needs.
    StudioModel model(servicesWith(chooser, nullptr, batch.runner()));
    chooseAll(*chooser, model, temp.path(), temp / "logo.png", temp / "out");
    model.start();
    ASSERT_TRUE(model.working());
    // All three locations are set, yet ready() is false while a batch runs.
    EXPECT_FALSE(model.ready());
    QSignalSpy changes(&model, &StudioModel::changed);
    model.start();
    EXPECT_EQ(changes.count(), 0);
    batch.release.set_value();
    // The runner still uses batch until it returns, so the test must not end before this.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.working(); }, waitMs));
}

TEST_F(StudioModelTest, ProgressAndFinishTexts) {
    ScriptedBatch batch;
    batch.reports = {{3, 12, "IMG_0003.jpg"}};
    // The counts differ from the progress report on purpose of the check: 10 of 12 must appear in
    // the final text, while the progress stays at what was last reported.
    batch.outcome = BatchResult{temp / "out" / "photos-Watermarked-x", 10, 12, std::nullopt};
    StudioModel model(servicesWith(chooser, nullptr, batch.runner()));
    chooseAll(*chooser, model, temp / "photos", temp / "logo.png", temp / "out");
    model.setSettings({Position::topLeft, 20, 50});
    model.start();
    // No events have been processed since start(), so the runner's report cannot have been applied
    // and these are the values that start() itself set.
    EXPECT_TRUE(model.working());
    EXPECT_EQ(model.progress(), 0.0);
    EXPECT_FALSE(model.output().has_value());
    EXPECT_EQ(model.status(), QString::fromUtf8("Reading photos…"));
    model.setSettings({Position::center, 30, 90});  // after start: the running batch keeps its copy

    // The runner is now held at release, which keeps the model at this report while it is
    // examined.
    ASSERT_TRUE(QTest::qWaitFor([&] { return batch.reportsReturned == 1; }, waitMs));
    // The report returned only after it had been applied.
    EXPECT_EQ(model.progress(), 0.25);
    EXPECT_EQ(model.status(), QString::fromUtf8("3 of 12 · IMG_0003.jpg"));
    // The values set before start() must arrive, not those set while the batch was running.
    EXPECT_EQ(batch.settingsSeen, (WatermarkSettings{Position::topLeft, 20, 50}));

    batch.release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.working(); }, waitMs));
    EXPECT_EQ(model.status(), QString::fromUtf8("Exported 10 of 12 photos."));
    EXPECT_EQ(model.output(), temp / "out" / "photos-Watermarked-x");
    // Finishing does not move the progress to 1; it stays at the last report, 3 / 12.
    EXPECT_EQ(model.progress(), 0.25);
    EXPECT_FALSE(model.error().has_value());
    EXPECT_TRUE(model.ready());
}

TEST_F(StudioModelTest, StopShowsTheStoppingTextThenTheStopReason) {
    ScriptedBatch batch;
    batch.reports = {{1, 4, "a.png"}};
    batch.waitForStop = true;
    // The last field is the reason for an early end. It becomes the status in place of the
    // "Exported" text, while the output folder is still kept.
    batch.outcome = BatchResult{temp / "out" / "run", 1, 4, std::string(batch_text::stopped)};
    StudioModel model(servicesWith(chooser, nullptr, batch.runner()));
    model.stop();  // no batch: only the text
    EXPECT_EQ(model.status(), QString::fromUtf8("Stopping after the current photo…"));
    chooseAll(*chooser, model, temp / "photos", temp / "logo.png", temp / "out");
    model.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return batch.reportsReturned == 1; }, waitMs));
    model.stop();
    EXPECT_EQ(model.status(), QString::fromUtf8("Stopping after the current photo…"));
    // A stop is only a request: the model goes on working until the runner returns.
    EXPECT_TRUE(model.working());
    // Shows that the request reached the runner through its stop token, not just the status text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return batch.sawStop.load(); }, waitMs));
    batch.release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.working(); }, waitMs));
    EXPECT_EQ(model.status(), QString::fromUtf8("Stopped. Completed photos were kept."));
    EXPECT_EQ(model.output(), temp / "out" / "run");
    EXPECT_EQ(model.progress(), 0.25);
}

TEST_F(StudioModelTest, BatchErrorsSetStatusAndErrorToTheSameText) {
    struct Case {
        BatchError error;
        const char* text;
    };
    // The last case carries a subject and a reason, and the reason is added to the text in
    // brackets.
    const Case cases[] = {
        {{Failure(batch_text::outputInsideFolder)}, "Choose an output location outside the photos folder."},
        {{Failure(failure_text::logoTransparent)}, "Logo is completely transparent"},
        {{FileSystemError{"Permission denied: /x/QC_report.csv"}}, "Permission denied: /x/QC_report.csv"},
        {{Failure(failure_text::unreadableImage), ErrorSubject::logo, "No such file or directory"},
         "Unreadable image (No such file or directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptedBatch batch;
        batch.reports = {{1, 2, "a.png"}};
        batch.outcome = std::unexpected(c.error);
        // Released before the start, so this run and the second one below finish without further
        // help.
        batch.release.set_value();
        StudioModel model(servicesWith(chooser, nullptr, batch.runner()));
        chooseAll(*chooser, model, temp / "photos", temp / "logo.png", temp / "out");
        model.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.working(); }, waitMs));
        EXPECT_EQ(model.status(), QString::fromUtf8(c.text));
        EXPECT_EQ(model.error(), QString::fromUtf8(c.text));
        EXPECT_FALSE(model.output().has_value());
        // The one report was 1 of 2, and the error leaves that progress as it was.
        EXPECT_EQ(model.progress(), 0.5);

        // A new start keeps the undismissed error.
        model.start();
        // Read before any events are processed, so this is the first run's error and not one set
        // again by the second run.
        EXPECT_EQ(model.error(), QString::fromUtf8(c.text));
        // The second run uses the batch of this pass, so it has to end before the loop destroys
        // it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model.working(); }, waitMs));
    }
}

// Real photos through runBatch.
class StudioModelBatchTest : public StudioModelTest {
protected:
    void SetUp() override {
        // The base set-up comes first, so that the application exists before the test files are
        // made.
        StudioModelTest::SetUp();
        writePng(temp / "photos" / "one.png", 64, 48, QColor(40, 90, 160));
        writePng(temp / "photos" / "sub" / "two.png", 48, 64, QColor(200, 120, 40));
        QImage logo(20, 10, QImage::Format_RGBA8888);
        // Partly opaque, since a completely transparent logo would end the batch with an error.
        logo.fill(QColor(255, 255, 255, 200));
        logo.save(QString::fromStdString((temp / "logo.png").string()), "PNG");
        fs::create_directories(temp / "out");
    }

    // Lists the top level only, in no particular order; each run is expected to add one folder
    // there.
    static std::vector<fs::path> outputFolders(const fs::path& destination) {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(destination)) found.push_back(entry.path());
        return found;
    }
};

TEST_F(StudioModelBatchTest, RealBatchRunsToItsFinish) {
    StudioModel model(servicesWith(chooser));
    chooseAll(*chooser, model, temp / "photos", temp / "logo.png", temp / "out");
    QSignalSpy progress(&model, &StudioModel::progressChanged);
    model.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.working(); }, waitMs));
    EXPECT_EQ(model.status(), QString::fromUtf8("Exported 2 of 2 photos."));
    EXPECT_FALSE(model.error().has_value());
    // The second of two reports is 2 of 2, which gives 1.0.
    EXPECT_EQ(model.progress(), 1.0);
    EXPECT_EQ(progress.count(), 3) << "reset by start, then one report per photo";
    ASSERT_TRUE(model.output().has_value());
    // The output repeats the subfolders of the source and adds .png to the full file name, so
    // one.png becomes one.png.png.
    EXPECT_TRUE(fs::exists(*model.output() / "Photos" / "one.png.png"));
    EXPECT_TRUE(fs::exists(*model.output() / "Photos" / "sub" / "two.png.png"));
    EXPECT_TRUE(fs::exists(*model.output() / "Processing_summary.txt"));
}

TEST_F(StudioModelBatchTest, DeletingTheModelLetsTheBatchCompleteItsOutput) {
    // Deleted before the first report, and deleted while a report waits to be applied.
    for (const bool duringReport : {false, true}) {
        SCOPED_TRACE(duringReport ? "deleted while a report waits" : "deleted before the run");
        // A new destination for each pass, so the check for exactly one output folder does not
        // count the folder of the pass before.
        TempFolder out;
        std::promise<void> go;
        std::shared_future<void> started = go.get_future().share();
        // Shared with the job, which may still be inside set_value when the test goes on.
        auto ended = std::make_shared<std::promise<void>>();
        std::future<void> done = ended->get_future();
        std::atomic<bool> reporting = false;
        // The other locals are captured by reference, so the test has to wait for the job to
        // finish with them. The promise is captured by value, which keeps it alive for the job.
        BatchRunner runner = [&, ended](const BatchRequest& request, const BatchProgress& progress,
                                        std::stop_token stop) -> std::expected<BatchResult, BatchError> {
            // In the first pass the job is held here until the model is gone, so its reports are
            // all made with no model left.
            if (!duringReport) started.wait();
            const BatchProgress watched = [&](std::int64_t handled, std::int64_t total, const std::string& name) {
                // Set before the report is passed on, because progress() does not return until the
                // report is applied or given up.
                reporting = true;
                progress(handled, total, name);
            };
            auto result = runBatch(request, watched, stop);
            // Comes after the last use of anything captured by reference, since the test may go on
            // and destroy those locals from here.
            ended->set_value();
            return result;
        };
        // Made with new so that the test can choose the moment of deletion instead of leaving it
        // to the end of a scope.
        auto* model = new StudioModel(servicesWith(chooser, nullptr, runner));
        chooseAll(*chooser, *model, temp / "photos", temp / "logo.png", out.path());
        model->start();
        if (duringReport) {
            // The GUI thread does not process events here, so the first report stays queued.
            while (!reporting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The flag is raised just before progress() is called, so this pause gives the job
            // time to post its report and start waiting.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // In the second pass a report is still waiting for this thread. Deleting the model must
        // let that call return, or the batch would hang and the wait below would run out.
        delete model;
        if (!duringReport) go.set_value();
        // This wait processes no Qt events, so the batch has to finish without help from the event
        // loop.
        ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        // Lets events left over from the run be handled now that the model no longer exists.
        QCoreApplication::processEvents();
        const auto folders = outputFolders(out.path());
        // Stops the test here if the folder is missing, as folders[0] would then be out of range.
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_TRUE(fs::exists(folders[0] / "Photos" / "one.png.png"));
        EXPECT_TRUE(fs::exists(folders[0] / "Photos" / "sub" / "two.png.png"));
        EXPECT_TRUE(fs::exists(folders[0] / "Processing_summary.txt"));
    }
}

}  // namespace
}  // namespace quorlin
