/*
 * Splits one batch over several runs with --shard, joins their output folders with the merge
 * command, and checks that the result matches what a single run reports. The fixture lays out five
 * photos, one of them broken, and shard() turns a shard such as "1/3" into a finished output
 * folder whose path can be handed to merge. Merging needs each shard of the same run exactly once,
 * in whatever order; the refusal test breaks that rule in several ways and checks that the
 * destination is left as it was. The last test runs the whole procedure through GNU parallel and
 * compares reports and images with those of an unsharded run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "batch/photo_files.hpp"
#include "batch/report_reading.hpp"
#include "cli/program_runner.hpp"

namespace quorlin {
namespace {

using test_support::csvRows;
using test_support::entriesUnder;
using test_support::linesOf;
using test_support::QuorlinBatchTest;
using test_support::readBytes;
using test_support::snapshot;

// Five photos, one of which fails.
class QuorlinBatchShardTest : public QuorlinBatchTest {
protected:
    // The base fixture is set up first, because its photos folder is filled here. The order of the
    // run is p0 to p3, then sub/broken.jpg.
    void SetUp() override {
        QuorlinBatchTest::SetUp();
        for (int i = 0; i < 4; ++i) test_support::writePhotoPng(photos / ("p" + std::to_string(i) + ".png"), 40, 30, i);
        test_support::writeBytes(photos / "sub/broken.jpg", "not a photo");
    }

    // A shard run's output folder, checked for its name, exit status and closing line.
    std::filesystem::path shard(const std::string& which, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments{"-f", photos.string(), "-l", logo.string(), "-o", destination.string(),
                                           "--shard", which};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const auto outcome = run(arguments);
        // Both statuses are fine here: the shard that gets the broken photo ends with 3, the
        // others with 0. With twelve shards for five photos, some have no photo at all and must
        // still finish.
        EXPECT_TRUE(outcome.status == 0 || outcome.status == 3) << outcome.err;
        auto mark = which;
        // Turns "1/3" into "1-of-3", since a slash cannot be part of a folder name. The argument
        // must contain a slash, or replace() throws.
        mark.replace(mark.find('/'), 1, "-of-");
        EXPECT_TRUE(outcome.out.ends_with("-shard-" + mark + "\n")) << outcome.out;
        return outcome.out.substr(0, outcome.out.size() - 1);
    }
};

TEST_F(QuorlinBatchShardTest, ShardRunsAndTheirMergeReportLikeARun) {
    const auto first = run({"-f", photos.string(), "-l", logo.string(), "-o", destination.string(), "--shard=0/2"});
    EXPECT_EQ(first.status, 3) << first.err;
    // Photos are dealt out in turn: shard 0 of 2 gets the first, third and fifth, and shard 1 the
    // second and fourth. The progress counts the shard's own 3 photos, not all 5.
    EXPECT_EQ(linesOf(first.err), (std::vector<std::string>{"1 of 3 \u00B7 p0.png", "2 of 3 \u00B7 p2.png",
                                                           "3 of 3 \u00B7 broken.jpg", "Exported 2 of 3 photos."}));
    const auto second = run({"-f", photos.string(), "-l", logo.string(), "-o", destination.string(), "--shard", "1/2"});
    EXPECT_EQ(second.status, 0) << second.err;

    const std::filesystem::path a = linesOf(first.out).at(0);
    const std::filesystem::path b = linesOf(second.out).at(0);
    // The shards are handed over in reverse, as merging must not depend on their order.
    const auto merged = run({"merge", b.string(), a.string()});
    EXPECT_EQ(merged.status, 3);
    // Two photos from each shard make 4 of 5; the one failure carries over, so the merge ends with
    // 3 like a single run would.
    EXPECT_EQ(merged.err, "Merged 2 shards: exported 4 of 5 photos.\n");
    ASSERT_TRUE(merged.out.ends_with("-Merged\n")) << merged.out;
    const std::filesystem::path output = merged.out.substr(0, merged.out.size() - 1);
    EXPECT_EQ(output.parent_path(), destination);
    // A header and one row for each of the five photos, the failed one included.
    EXPECT_EQ(csvRows(readBytes(output / "QC_report.csv")).size(), 6u);

    const auto quiet = run({"merge", "-q", a.string(), b.string()});
    EXPECT_EQ(quiet.status, 3);
    EXPECT_EQ(quiet.err, "");
}

TEST_F(QuorlinBatchShardTest, MergeRefusesWhatIsNotEveryShardOfOneRunOnceAndWritesNothing) {
    const auto s0 = shard("0/3");
    const auto s1 = shard("1/3");
    const auto s2 = shard("2/3");
    // A second run of the same shard gets an output folder of its own, so the merge has to
    // recognise the duplicate by content and not by path.
    const auto again = shard("1/3");
    const auto other = shard("1/3", {"--opacity", "50"});
    const auto split = shard("1/2");
    // The vector is a complete command line: "merge" at index 0, then eleven shard folders, with
    // 5/12 left out. many[1] is therefore shard 0/12.
    std::vector<std::string> many{"merge"};
    for (int k = 0; k < 12; ++k) {
        if (k != 5) many.push_back(shard(std::to_string(k) + "/12"));
    }
    for (const auto& folder : entriesUnder(destination)) {
        ASSERT_EQ(folder.find("Merged"), std::string::npos);
    }
    const auto q = [](const std::string& path) { return "'" + path + "'"; };
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    // Missing shards are listed up to eight, then counted: with just 0/12 given, eleven are
    // missing, so 1 to 8 are named and "3 more" follow. For a duplicate, the later argument is
    // blamed and the earlier one cited, even when both are the same folder.
    const std::vector<Case> cases{
        {{"merge", s0, s2}, "shard 1/3 is missing"},
        {{"merge", s1}, "shards 0/3, 2/3 are missing"},
        {{"merge", many[1]}, "shards 1/12, 2/12, 3/12, 4/12, 5/12, 6/12, 7/12, 8/12 and 3 more are missing"},
        {many, "shard 5/12 is missing"},
        {{"merge", s0, s1, again, s2}, q(again) + ": shard 1/3 again, as in " + q(s1)},
        {{"merge", s0, s1, s1, s2}, q(s1) + ": shard 1/3 again, as in " + q(s1)},
        {{"merge", s0, other, s2}, q(other) + ": not a shard of the same run as " + q(s0) +
                                       " (photos folder, logo, settings or photos differ)"},
        {{"merge", s0, split, s2}, q(split) + ": shard 1/2 of a run split otherwise than " + q(s0)},
        {{"merge", s0, photos.string(), s2}, q(photos.string()) + ": not the output folder of a finished shard run"},
        {{"merge", s0, (root / "nowhere").string()}, "No such file or directory: " + (root / "nowhere").string()},
    };
    // Taken after all the shard runs, so a difference later on can come from nothing but a merge
    // that wrote before it refused.
    const auto before = snapshot(destination);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const auto outcome = run(c.arguments);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "quorlin-batch: " + c.err + "\n");
        EXPECT_TRUE(snapshot(destination) == before);
    }
}

// The README's GNU parallel recipe, word for word but for the paths: the shards' paths collected
// from parallel's output, then merged.
TEST_F(QuorlinBatchShardTest, TheGnuParallelRecipeGivesTheSingleRunsReport) {
    // Another tool also goes by the name parallel, so the version text is checked and not just
    // whether the command exists. The pipeline's status is that of grep.
    if (std::system("parallel --version 2>/dev/null | grep -q '^GNU parallel'") != 0) {
        GTEST_SKIP() << "GNU parallel is not installed";
    }
    const auto single = run({"-f", photos.string(), "-l", logo.string(), "-o", (root / "single").string()});
    ASSERT_EQ(single.status, 3) << single.err;
    const std::filesystem::path singleOutput = linesOf(single.out).at(0);

    const auto script = root / "recipe.sh";
    // Parallel prints the paths as jobs finish, so shards.txt may be in any order. Each "echo $?"
    // must directly follow its command, or it would record the status of something else. The
    // quoted array keeps a path with spaces as one argument.
    test_support::writeBytes(script,
                        "PATH=" + std::filesystem::path(test_support::program).parent_path().string() + ":$PATH\n"
                        "cd " + root.path().string() + "\n"
                        "seq 0 3 | parallel --will-cite quorlin-batch -q --shard {}/4 -f photos -l logo.png -o out \\\n"
                        "    > shards.txt\n"
                        "echo $? > parallel-status.txt\n"
                        "mapfile -t shards < shards.txt\n"
                        "quorlin-batch merge \"${shards[@]}\" > merged.txt 2> merge-err.txt\n"
                        "echo $? > merge-status.txt\n");
    // The script ends with an echo and so returns 0 even when parallel or the merge does not;
    // their own statuses are read from the files.
    ASSERT_EQ(std::system(("bash " + script.string()).c_str()), 0);
    // One shard holds the photo that fails: its run exits with 3, which parallel counts as one
    // failed job; so does the merge.
    EXPECT_EQ(readBytes(root / "parallel-status.txt"), "1\n");
    EXPECT_EQ(readBytes(root / "merge-status.txt"), "3\n");
    EXPECT_EQ(readBytes(root / "merge-err.txt"), "Merged 4 shards: exported 4 of 5 photos.\n");
    EXPECT_EQ(linesOf(readBytes(root / "shards.txt")).size(), 4u);
    const auto mergedLine = readBytes(root / "merged.txt");
    ASSERT_TRUE(mergedLine.ends_with("\n"));
    const std::filesystem::path merged = mergedLine.substr(0, mergedLine.size() - 1);
    ASSERT_TRUE(std::filesystem::is_directory(merged)) << merged;

    const auto expected = csvRows(readBytes(singleOutput / "QC_report.csv"));
    const auto rows = csvRows(readBytes(merged / "QC_report.csv"));
    // The loop below indexes both reports with one counter, so a difference in length has to stop
    // the test here.
    ASSERT_EQ(rows.size(), expected.size());
    // Starts at 1 to pass over the header.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i][0]);
        auto sameButOutput = rows[i];
        // Column 1, the path of the exported image, may differ between the two runs, so it is
        // levelled before the rows are compared.
        sameButOutput[1] = expected[i][1];
        EXPECT_EQ(sameButOutput, expected[i]);
        // A passed photo must give byte-identical images, each found through its own report's
        // path; a failed row has no image to compare.
        if (rows[i][2] == "PASS") {
            EXPECT_EQ(readBytes(merged / rows[i][1]), readBytes(singleOutput / expected[i][1]));
        }
    }
}

}  // namespace
}  // namespace quorlin
