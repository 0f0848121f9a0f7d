/*
 * Checks that shard runs of one photo folder merge into a report that reads like that of an
 * undivided run, and that other sets of folders are refused. The fixture builds a small photo
 * tree, run() passes it to runBatch for one shard or the whole, and the output folders go to
 * mergeShards. Merged reports and summaries are then compared with a single run over the same
 * photos, while refusals are checked against a snapshot of the tree. The last test needs no files:
 * it sends SummaryFacts through summaryText and parseShardSummary and compares the text.
 */
#include "batch/shard_merge.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "batch/batch_run.hpp"
#include "batch/photo_files.hpp"
#include "batch/qc_report.hpp"
#include "batch/report_reading.hpp"

namespace quorlin {
namespace {

using test_support::csvRows;
using test_support::entriesUnder;
using test_support::linesOf;
using test_support::readBytes;
using test_support::snapshot;
using test_support::TempFolder;

const WatermarkSettings settings{Position::topLeft, 20.0, 80.0};

// Seven photos, one of which fails, in two folders; shard 0 of a run goes into a destination of its
// own, the other shards into a shared one.
class ShardMergeTest : public ::testing::Test {
protected:
    // Declared before the paths because members are initialised in declaration order and each path
    // below is built from root.
    TempFolder root;
    std::filesystem::path photos = root / "photos";
    std::filesystem::path logo = root / "logo.png";
    std::filesystem::path destination = root / "out";
    // Has a different parent from destination, so a merged report written here must reach the
    // other shards' PNGs across folders.
    std::filesystem::path firstDestination = root / "first/out";

    // broken.jpg holds plain text, so it is the photo that fails. With five PNGs and one JPEG in a
    // subfolder it makes the seven that the tests count on.
    void SetUp() override {
        test_support::writeLogoPng(logo);
        for (int i = 0; i < 5; ++i) test_support::writePhotoPng(photos / ("p" + std::to_string(i) + ".png"), 40, 30, i);
        test_support::writeBytes(photos / "broken.jpg", "not a photo");
        test_support::writeJpeg(photos / "sub/IMG_1.jpg", 48, 32, 6);
    }

    // Runs one shard, or the whole folder when shard is empty, and returns the output folder. A
    // failed run is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
    // value, and gives the caller an empty path.
    std::filesystem::path run(std::optional<Shard> shard, const WatermarkSettings& chosen = settings,
                              std::stop_token stop = {}, const BatchProgress& progress = {}) {
        const auto place = shard && shard->index == 0 ? firstDestination : destination;
        const auto result = runBatch({photos, logo, place, chosen, shard}, progress, stop);
        EXPECT_TRUE(result) << result.error().description();
        return result ? result->output : std::filesystem::path{};
    }

    // Runs shards 0 to count - 1 in turn, so element k is the folder of shard k; the tests index
    // the result that way.
    std::vector<std::filesystem::path> shards(std::int64_t count) {
        std::vector<std::filesystem::path> folders;
        for (std::int64_t k = 0; k < count; ++k) folders.push_back(run(Shard{k, count}));
        return folders;
    }
};

TEST_F(ShardMergeTest, TheMergedReportHoldsTheSingleRunsRowsAndPointsAtIdenticalPngs) {
    const auto single = run(std::nullopt);
    const auto folders = shards(3);
    // Any order of the folders gives the same merge.
    const std::vector<std::filesystem::path> given{folders[2], folders[0], folders[1]};
    const auto merged = mergeShards(given);
    ASSERT_TRUE(merged);

    // The merge lands beside shard 0, though that folder was given second.
    EXPECT_EQ(merged->output.parent_path(), firstDestination);
    EXPECT_TRUE(std::regex_match(
        merged->output.filename().string(),
        std::regex("photos-Watermarked-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\dZ-[0-9A-F]{6}-Merged")))
        << merged->output;
    // Two files and no PNGs: the merged report points at the pictures in the shard folders instead
    // of holding copies.
    EXPECT_EQ(entriesUnder(merged->output), (std::vector<std::string>{"Processing_summary.txt", "QC_report.csv"}));
    EXPECT_EQ(merged->shards, 3);
    EXPECT_EQ(merged->found, 7);
    EXPECT_EQ(merged->processed, 7);
    EXPECT_EQ(merged->successful, 6);
    EXPECT_FALSE(merged->stopReason);

    const auto expected = csvRows(readBytes(single / "QC_report.csv"));
    const auto rows = csvRows(readBytes(merged->output / "QC_report.csv"));
    ASSERT_EQ(rows.size(), expected.size());
    // One header and seven photos. The sizes are asserted because the loop indexes both tables
    // side by side.
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0], expected[0]);
    std::size_t pngs = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i][0]);
        ASSERT_EQ(rows[i].size(), 15u);
        // Column 1 is the output path, which differs because it is relative to another folder. It
        // is overwritten with the expected one so that the other 14 columns can be compared at
        // once.
        auto sameButOutput = rows[i];
        sameButOutput[1] = expected[i][1];
        EXPECT_EQ(sameButOutput, expected[i]);
        // Normalised as text, without touching the disk, so it also works for the failed photo,
        // whose file must not exist.
        const auto target = (merged->output / rows[i][1]).lexically_normal();
        // Searched relative to root, so a match cannot come from the name of the temporary folder
        // itself.
        EXPECT_TRUE(std::filesystem::relative(target, root.path()).string().find("shard-") != std::string::npos)
            << rows[i][1];
        if (expected[i][2] == "PASS") {
            ASSERT_TRUE(std::filesystem::is_regular_file(target)) << target;
            EXPECT_EQ(readBytes(target), readBytes(single / expected[i][1]));
            ++pngs;
        } else {
            EXPECT_FALSE(std::filesystem::exists(target));
        }
    }
    // Without this count, a report with no PASS rows would skip the picture comparison unnoticed.
    EXPECT_EQ(pngs, 6u);

    // The whole run's summary, with the merge's line after the first.
    const auto shardLine = parseShardSummaryLine(linesOf(readBytes(folders[1] / "Processing_summary.txt"))[1]);
    ASSERT_TRUE(shardLine);
    auto summary = linesOf(readBytes(single / "Processing_summary.txt"));
    summary.insert(summary.begin() + 1, mergedSummaryLine(3, 7, shardLine->key));
    EXPECT_EQ(linesOf(readBytes(merged->output / "Processing_summary.txt")), summary);
}

// Shard 0 of 2 takes scan positions 0, 2, 4 and 6, and shard 1 takes 1, 3 and 5. Shard 1 is
// stopped after one photo, so 4 + 1 = 5 of the 7 photos are merged and 2 stay unprocessed.
TEST_F(ShardMergeTest, AStoppedShardLeavesItsUnprocessedPhotosOut) {
    std::vector<std::filesystem::path> folders{run(Shard{0, 2})};
    std::stop_source stop;
    // The first progress call requests the stop; the photo it reports is kept, and the shard's
    // later photos get no row.
    folders.push_back(run(Shard{1, 2}, settings, stop.get_token(), [&](std::int64_t, std::int64_t, const std::string&) {
        stop.request_stop();
    }));
    const auto merged = mergeShards(folders);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->processed, 5);
    EXPECT_EQ(merged->stopReason, std::optional<std::string>(batch_text::stopped));
    // Shard 1 did scan positions 1 only, of 1, 3 and 5.
    const auto rows = csvRows(readBytes(merged->output / "QC_report.csv"));
    const auto single = csvRows(readBytes(run(std::nullopt) / "QC_report.csv"));
    std::vector<std::string> sources;
    for (std::size_t i = 1; i < rows.size(); ++i) sources.push_back(rows[i][0]);
    // Row 0 is the header, so scan position n is row n + 1: positions 0, 1, 2, 4 and 6 are rows 1,
    // 2, 3, 5 and 7. The rows follow the scan, not one shard after the other.
    EXPECT_EQ(sources, (std::vector<std::string>{single[1][0], single[2][0], single[3][0], single[5][0], single[7][0]}));
    const auto summary = linesOf(readBytes(merged->output / "Processing_summary.txt"));
    // The merge's line is at index 1, so the counts start at index 2.
    EXPECT_EQ(summary[2], "Found: 7");
    EXPECT_EQ(summary[3], "Processed: 5");
    EXPECT_EQ(summary[6], "Unprocessed: 2");
    EXPECT_EQ(summary[7], "Stopped: Stopped. Completed photos were kept.");
}

TEST_F(ShardMergeTest, FoldersThatAreNotTheShardsOfOneRunAreRefusedAndNothingIsWritten) {
    const auto folders = shards(3);
    // These runs come before the photos folder changes, so each departs from the original split in
    // one respect: a repeat, another width, another count, or no shard at all.
    const auto again = run(Shard{1, 3});
    const auto otherSettings = run(Shard{1, 3}, WatermarkSettings{Position::topLeft, 20.5, 80.0});
    const auto otherCount = run(Shard{1, 2});
    const auto whole = run(std::nullopt);
    // The photos folder changed between shard runs.
    test_support::writePhotoPng(photos / "p9.png");
    const auto otherPhotos = run(Shard{2, 3});
    std::filesystem::remove(photos / "p9.png");
    // A shard run that ended with an error (no summary) and one whose report lost a row.
    const auto unfinished = root / "unfinished";
    // Copies are edited, so that folders[1] stays intact for the other cases.
    std::filesystem::copy(folders[1], unfinished, std::filesystem::copy_options::recursive);
    std::filesystem::remove(unfinished / "Processing_summary.txt");
    const auto disagreeing = root / "disagreeing";
    std::filesystem::copy(folders[1], disagreeing, std::filesystem::copy_options::recursive);
    auto rows = readBytes(disagreeing / "QC_report.csv");
    // The 6 is the length of PASS with its quotes. The number of rows stays right, but the report
    // now shows one success fewer than the summary.
    rows.replace(rows.find("\"PASS\""), 6, "\"FAILED\"");
    test_support::writeBytes(disagreeing / "QC_report.csv", rows);
    const auto shortened = root / "shortened";
    std::filesystem::copy(folders[1], shortened, std::filesystem::copy_options::recursive);
    const auto report = readBytes(shortened / "QC_report.csv");
    // Cuts the report at its last quoted field beginning with p and drops everything from there,
    // while the summary keeps its counts.
    test_support::writeBytes(shortened / "QC_report.csv", report.substr(0, report.rfind("\"p", report.size() - 2)));

    using Reason = MergeRefusal::Reason;
    // One list of folders and the refusal it must give: folder is the one at fault, other the one
    // it clashes with, and missing the absent shard indexes. Fields that do not apply to the
    // reason stay empty.
    struct Case {
        const char* name;
        std::vector<std::filesystem::path> folders;
        Reason reason;
        std::filesystem::path folder;
        std::filesystem::path other;
        std::vector<std::int64_t> missing;
    };
    // In a clash, folder is the one given later and other the earlier one, as with again after
    // folders[1]. Where the same folder is given twice, shard 2 is absent too, yet the repeat is
    // what must be reported. An empty list offers no shard count, so its missing list is empty as
    // well.
    const std::vector<Case> cases{
        {"a missing shard", {folders[0], folders[2]}, Reason::missingShards, {}, {}, {1}},
        {"two missing shards", {folders[1]}, Reason::missingShards, {}, {}, {0, 2}},
        {"no folder", {}, Reason::missingShards, {}, {}, {}},
        {"the same folder twice", {folders[0], folders[1], folders[0]}, Reason::repeatedShard, folders[0], folders[0], {}},
        {"a shard run twice", {folders[0], folders[1], again, folders[2]}, Reason::repeatedShard, again, folders[1], {}},
        {"other settings", {folders[0], otherSettings, folders[2]}, Reason::otherRun, otherSettings, folders[0], {}},
        {"other photos", {folders[0], folders[1], otherPhotos}, Reason::otherRun, otherPhotos, folders[0], {}},
        {"another split", {folders[0], otherCount, folders[2]}, Reason::otherShardCount, otherCount, folders[0], {}},
        {"a whole run", {folders[0], whole, folders[2]}, Reason::notAShard, whole, {}, {}},
        {"no summary", {folders[0], unfinished, folders[2]}, Reason::notAShard, unfinished, {}, {}},
        {"a row missing", {folders[0], shortened, folders[2]}, Reason::notAShard, shortened, {}, {}},
        {"report and summary disagree", {folders[0], disagreeing, folders[2]}, Reason::notAShard, disagreeing, {}, {}},
        {"a photos folder", {folders[0], photos / "sub", folders[2]}, Reason::notAShard, photos / "sub", {}, {}},
    };
    // Taken after all the set-up above, because a later write would show as a difference.
    const auto before = snapshot(root.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto merged = mergeShards(c.folders);
        ASSERT_FALSE(merged);
        const auto* refusal = std::get_if<MergeRefusal>(&merged.error());
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal->reason, c.reason);
        EXPECT_EQ(refusal->folder, c.folder);
        EXPECT_EQ(refusal->other, c.other);
        EXPECT_EQ(refusal->missing, c.missing);
        EXPECT_EQ(refusal->missingCount, static_cast<std::int64_t>(c.missing.size()));
        EXPECT_EQ(snapshot(root.path()), before);
    }

    // A folder that does not exist gives a FileSystemError, not a MergeRefusal. std::get throws if
    // the variant holds another type, which fails the test.
    const auto missing = mergeShards(std::vector<std::filesystem::path>{folders[0], root / "nowhere"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(std::get<FileSystemError>(missing.error()).description,
              "No such file or directory: " + (root / "nowhere").string());
}

TEST(ParseShardSummary, ReadsBackWhatAShardRunWritesAndNothingElse) {
    const auto scope = shardSummaryLine(Shard{2, 5}, 21, "0123456789ABCDEF");
    // The last entry hides a false Placement line with 1% width and opacity in its source path,
    // while its real settings are 100 and 0; the settings comparison below fails if the wrong line
    // is read.
    const std::vector<SummaryFacts> shardSummaries{
        {4, 4, 3, 1, std::nullopt, "/srv/shoot", "logo.png", settings, scope},
        {4, 1, 1, 0, std::string(batch_text::stopped), "/srv/shoot", "/srv/logo.png", settings, scope},
        // Paths with line feeds, even with a label after one, read back to the same text.
        {5, 5, 5, 0, std::nullopt, "/srv/a\nLogo: b\nPlacement: Center, 1% width, 1% opacity.",
         "l\nLogo: x\nSource: y.png", WatermarkSettings{Position::center, 100, 0}, scope},
    };
    for (const auto& facts : shardSummaries) {
        SCOPED_TRACE(facts.sourceFolder.string());
        const auto text = summaryText(facts);
        const auto parsed = parseShardSummary(text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->line, (ShardLine{Shard{2, 5}, 21, "0123456789ABCDEF"}));
        // Compares text, not paths: when a path holds a line feed and then a label, the text
        // cannot tell where the path ends. Another division that writes the same text is accepted.
        EXPECT_EQ(summaryText(parsed->facts), text);
        EXPECT_EQ(parsed->facts.stopReason, facts.stopReason);
        EXPECT_EQ(parsed->facts.settings, facts.settings);
        // The + 1 skips the line feed, so the expected tail begins at the label itself.
        EXPECT_EQ(parsed->tail, text.substr(text.find("\nSource: ") + 1));
    }
    EXPECT_EQ(parseShardSummary(summaryText(shardSummaries[0]))->facts.sourceFolder, "/srv/shoot");

    const auto text = summaryText(shardSummaries[0]);
    // Returns a copy with the first match changed. If from is not found, replace throws
    // std::out_of_range, so a case that no longer fits the text fails instead of passing
    // unnoticed.
    const auto replaced = [&](std::string_view from, std::string_view to) {
        auto changed = text;
        changed.replace(changed.find(from), from.size(), to);
        return changed;
    };
    SummaryFacts whole = shardSummaries[0];
    // Without the scope line this is the summary of an undivided run.
    whole.scopeLine.reset();
    // Near misses, since the reader must accept just what summaryText writes. Some are well formed
    // but contradict themselves: with 4 found and 4 processed, Unprocessed has to be 0, and shard
    // 5 of 5 is out of range because indexes end at 4.
    const std::vector<std::string> others{
        "",
        summaryText(whole),
        text + "\n",
        text.substr(0, text.size() - 1),
        replaced("4.1", "4.2"),
        replaced("Found: 4", "Found: 04"),
        replaced("Unprocessed: 0", "Unprocessed: 1"),
        replaced("Shard: 2/5", "Shard: 5/5"),
        replaced("Stopped: No", "Stopped: no"),
        replaced("Top left", "Top Left"),
        replaced("20% width", "20.5% width"),
        replaced("80% opacity.", "80% opacity"),
        replaced("Every PASS", "Each PASS"),
        replaced("\nLogo: ", "\nlogo: "),
    };
    for (std::size_t i = 0; i < others.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(parseShardSummary(others[i]));
    }
}

}  // namespace
}  // namespace quorlin
