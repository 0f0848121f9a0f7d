/*
 * Checks how a scan is divided into shards, how a shard is named and described in text, and how
 * runBatch behaves when given one. The first tests call the shard functions on made-up paths,
 * without reading photos: the division itself, the summary line written and read back, and the run
 * key. The fixture tests then run real shards on seven small PNGs and compare the folder name,
 * report, pictures and summary with values rebuilt from those same functions, so a change to the
 * line or the key shows up in both halves.
 */
#include "batch/shard.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "batch/batch.hpp"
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
using test_support::TempFolder;

// Eleven photos in 5 shards, for example, give sizes 3, 2, 2, 2 and 2, and two photos in 5 shards
// give 1, 1, 0, 0 and 0.
TEST(Shard, TheShardsOfARunTakeEveryPhotoOnceInScanOrderAndDifferInSizeByOneAtMost) {
    for (std::int64_t total = 0; total <= 11; ++total) {
        std::vector<std::filesystem::path> sorted;
        // Counting from 100 gives every name three digits, so text order and number order agree.
        for (std::int64_t i = 0; i < total; ++i) sorted.emplace_back("/p/" + std::to_string(100 + i) + ".png");
        for (std::int64_t count = 1; count <= 5; ++count) {
            SCOPED_TRACE(std::to_string(total) + " photos in " + std::to_string(count) + " shards");
            // One slot for each scan position; an empty path means that no shard has taken the
            // photo yet.
            std::vector<std::filesystem::path> seen(sorted.size());
            // The two start at opposite ends so that the first shard sets both. With no photos
            // both stay 0.
            std::int64_t smallest = total;
            std::int64_t largest = 0;
            for (std::int64_t index = 0; index < count; ++index) {
                const auto photos = shardPhotos(sorted, Shard{index, count});
                ASSERT_EQ(static_cast<std::int64_t>(photos.size()), shardSize(total, Shard{index, count}));
                smallest = std::min<std::int64_t>(smallest, static_cast<std::int64_t>(photos.size()));
                largest = std::max<std::int64_t>(largest, static_cast<std::int64_t>(photos.size()));
                // Photo j of shard K is photo K + j * N of the scan.
                for (std::size_t j = 0; j < photos.size(); ++j) {
                    const auto position = static_cast<std::size_t>(index) + j * static_cast<std::size_t>(count);
                    // Must hold before position is used as an index. Photo 1 of shard 2 of 5, for
                    // example, is at 2 + 1 * 5 = 7.
                    ASSERT_LT(position, sorted.size());
                    EXPECT_EQ(photos[j], sorted[position]);
                    EXPECT_TRUE(seen[position].empty());
                    seen[position] = photos[j];
                }
            }
            // Also catches a photo that no shard took, because its slot would still be empty.
            EXPECT_EQ(seen, sorted);
            EXPECT_LE(largest - smallest, 1);
        }
    }
}

// Indexes count from 0, so 7 of 8 is the last shard, 8 of 8 is one too far, and a count of 0
// leaves no valid index.
TEST(Shard, ValidityMarkAndSummaryLine) {
    EXPECT_TRUE(isValid(Shard{0, 1}));
    EXPECT_TRUE(isValid(Shard{7, 8}));
    EXPECT_FALSE(isValid(Shard{8, 8}));
    EXPECT_FALSE(isValid(Shard{-1, 8}));
    EXPECT_FALSE(isValid(Shard{0, 0}));
    EXPECT_EQ(shardMark(Shard{3, 8}), "shard-3-of-8");
    // The exact wording matters because parseShardSummaryLine has to read this line back.
    EXPECT_EQ(shardSummaryLine(Shard{3, 8}, 1000, "0123456789ABCDEF"),
              "Shard: 3/8 of 1000 photos in the sorted scan (run key 0123456789ABCDEF)");
    EXPECT_EQ(mergedSummaryLine(8, 1000, "0123456789ABCDEF"),
              "Merged: 8 shards of 1000 photos in the sorted scan (run key 0123456789ABCDEF)");
}

TEST(Shard, ASummaryLineReadsBackAndNothingElseDoes) {
    const auto line = shardSummaryLine(Shard{12, 40}, 7, "FEDCBA9876543210");
    // Shard 12 of 40 has no photos in a scan of 7 but is still valid, so its line must read back.
    EXPECT_EQ(parseShardSummaryLine(line), (ShardLine{Shard{12, 40}, 7, "FEDCBA9876543210"}));
    // The reader is strict about form as well as values: a leading zero, lower-case hex digits, a
    // 15-digit key, a trailing space and a total too large for 64 bits are each refused. A merge's
    // own line must not pass for a shard's either.
    const std::vector<std::string> others{
        "",
        "Found: 3",
        mergedSummaryLine(8, 1000, "0123456789ABCDEF"),
        "Shard: 8/8 of 1000 photos in the sorted scan (run key 0123456789ABCDEF)",
        "Shard: -1/8 of 1000 photos in the sorted scan (run key 0123456789ABCDEF)",
        "Shard: 03/8 of 1000 photos in the sorted scan (run key 0123456789ABCDEF)",
        "Shard: 3/8 of 1000 photos in the sorted scan (run key 0123456789abcdef)",
        "Shard: 3/8 of 1000 photos in the sorted scan (run key 0123456789ABCDE)",
        "Shard: 3/8 of 1000 photos in the sorted scan (run key 0123456789ABCDEF",
        "Shard: 3/8 of 1000 photos in the sorted scan (run key 0123456789ABCDEF) ",
        "Shard: 3/8 of x photos in the sorted scan (run key 0123456789ABCDEF)",
        "Shard: 3/8 of 99999999999999999999 photos in the sorted scan (run key 0123456789ABCDEF)",
        "Shard: 3/8 of 1000 photos in the scan (run key 0123456789ABCDEF)",
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(parseShardSummaryLine(other));
    }
}

// runKey takes no shard, so all shards of one run share a key and their folders can be matched by
// it.
TEST(Shard, TheRunKeyChangesWithEveryPartOfTheRunButNotTheMachine) {
    const std::vector<std::filesystem::path> scan{"/shoot/a.jpg", "/shoot/b.jpg"};
    const WatermarkSettings settings{Position::bottomRight, 14.0, 100.0};
    const auto key = runKey("/shoot", "logo.png", settings, scan);
    // The same form that the summary line's reader accepts: 16 upper-case hex digits.
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9A-F]{16}"))) << key;
    EXPECT_EQ(runKey("/shoot", "logo.png", settings, scan), key);
    const std::vector<std::filesystem::path> renamed{"/shoot/a.jpg", "/shoot/c.jpg"};
    const std::vector<std::filesystem::path> fewer{"/shoot/a.jpg"};
    // Fields run into each other only if the key does not keep them apart.
    const std::vector<std::filesystem::path> joined{"/shoot/a.jpg/shoot/b.jpg"};
    // Each entry changes one input and keeps the rest. The path in joined has the same characters
    // in the same order as the two in scan, so its key differs only if the boundary between paths
    // counts.
    const std::vector<std::string> others{
        runKey("/shoot2", "logo.png", settings, scan),
        runKey("/shoot", "logo2.png", settings, scan),
        runKey("/shoot", "logo.png", WatermarkSettings{Position::center, 14.0, 100.0}, scan),
        runKey("/shoot", "logo.png", WatermarkSettings{Position::bottomRight, 14.5, 100.0}, scan),
        runKey("/shoot", "logo.png", WatermarkSettings{Position::bottomRight, 14.0, 99.9}, scan),
        runKey("/shoot", "logo.png", settings, renamed),
        runKey("/shoot", "logo.png", settings, fewer),
        runKey("/shoot", "logo.png", settings, joined),
    };
    for (std::size_t i = 0; i < others.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(others[i], key);
    }
    // FNV-1a 64 of "/", "l", "Center", "1" and "2", each followed by a NUL (worked out separately):
    // a fixed value, the same on every machine.
    EXPECT_EQ(runKey("/", "l", WatermarkSettings{Position::center, 1.0, 2.0}, {}), "B690963D66968902");
}

const WatermarkSettings runSettings{Position::bottomRight, 14.0, 100.0};

// Seven PNGs named p0 to p6, so a photo's number is also its position in the sorted scan.
class ShardRunTest : public ::testing::Test {
protected:
    TempFolder root;
    std::filesystem::path photos = root / "photos";
    std::filesystem::path logo = root / "logo.png";
    std::filesystem::path destination = root / "out";

    void SetUp() override {
        test_support::writeLogoPng(logo);
        for (int i = 0; i < 7; ++i) test_support::writePhotoPng(photos / ("p" + std::to_string(i) + ".png"), 32, 24, i);
        // Created here so that the destination can be listed even when a run is refused before
        // writing.
        std::filesystem::create_directories(destination);
    }
};

TEST_F(ShardRunTest, AShardRunIsACompleteRunOfItsPhotosNamedAndSummarisedAsTheShard) {
    std::vector<std::string> progress;
    const auto result = runBatch(
        {photos, logo, destination, runSettings, Shard{1, 3}},
        [&](std::int64_t handled, std::int64_t total, const std::string& name) {
            // Both numbers count within the shard: the total is 2, not the 7 photos of the scan.
            progress.push_back(std::to_string(handled) + "/" + std::to_string(total) + " " + name);
        },
        {}, BatchSeams{});
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_TRUE(std::regex_match(
        result->output.filename().string(),
        std::regex("photos-Watermarked-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\dZ-[0-9A-F]{6}-shard-1-of-3")))
        << result->output;
    EXPECT_EQ(result->total, 2);
    EXPECT_EQ(result->successful, 2);
    EXPECT_EQ(progress, (std::vector<std::string>{"1/2 p1.png", "2/2 p4.png"}));
    const auto rows = csvRows(readBytes(result->output / "QC_report.csv"));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][0], "p1.png");
    EXPECT_EQ(rows[2][0], "p4.png");
    // The output name adds .png to the full source name, extension included.
    EXPECT_EQ(entriesUnder(result->output / "Photos"), (std::vector<std::string>{"p1.png.png", "p4.png.png"}));
    EXPECT_EQ(entriesUnder(result->output / "Previews"), std::vector<std::string>{"preview_001.png"});

    // A normal run's summary with the shard line after the first line.
    std::vector<std::filesystem::path> scan;
    // The key covers the whole sorted scan, so all seven paths are rebuilt here, not just the
    // shard's two.
    for (int i = 0; i < 7; ++i) scan.push_back(photos / ("p" + std::to_string(i) + ".png"));
    // The counts are the shard's own, while the shard line inserted below gives the 7 of the scan.
    // The scope line is left empty so that its place in the summary is checked by hand.
    SummaryFacts facts{2, 2, 2, 0, std::nullopt, photos, logo, runSettings, std::nullopt};
    auto lines = linesOf(summaryText(facts));
    lines.insert(lines.begin() + 1, shardSummaryLine(Shard{1, 3}, 7, runKey(photos, logo, runSettings, scan)));
    EXPECT_EQ(linesOf(readBytes(result->output / "Processing_summary.txt")), lines);
}

// Index 7 is valid for a count of 8, but the last photo is at position 6. The run still has to
// succeed and write its folder, since a merge refuses a set with a shard missing.
TEST_F(ShardRunTest, AShardBeyondThePhotosIsARunOfNone) {
    const auto result = runBatch({photos, logo, destination, runSettings, Shard{7, 8}}, {}, {}, BatchSeams{});
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->total, 0);
    EXPECT_EQ(result->successful, 0);
    // A report without photos is the header and nothing more.
    EXPECT_EQ(readBytes(result->output / "QC_report.csv"), reportHeader);
    const auto summary = linesOf(readBytes(result->output / "Processing_summary.txt"));
    ASSERT_EQ(summary.size(), 17u);
    EXPECT_TRUE(summary[1].starts_with("Shard: 7/8 of 7 photos in the sorted scan (run key ")) << summary[1];
    EXPECT_EQ(summary[2], "Found: 0");
    EXPECT_EQ(summary[7], "Stopped: No");
}

// The photos folder given here does not exist, so getting the shard error instead of one about the
// folder shows that the shard is checked first.
TEST_F(ShardRunTest, AnInvalidShardIsRefusedBeforeAnythingIsRead) {
    for (const Shard shard : {Shard{3, 3}, Shard{-1, 3}, Shard{0, 0}}) {
        SCOPED_TRACE(shardMark(shard));
        const auto result = runBatch({root / "missing", logo, destination, runSettings, shard}, {}, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().description(), batch_text::invalidShard);
    }
    // A refused run must not leave even an empty output folder behind.
    EXPECT_TRUE(entriesUnder(destination).empty());
}

}  // namespace
}  // namespace quorlin
