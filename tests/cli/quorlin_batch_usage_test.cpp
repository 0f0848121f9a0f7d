/*
 * Checks the command line at two levels. The fixture tests start the program and compare its exit
 * status and the exact text on both streams, while the ParseArguments test calls
 * cli::parseArguments directly and looks at the options it returns. That result holds either
 * RunOptions or MergeOptions, depending on whether the arguments begin with "merge", or else an
 * error message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/photo_files.hpp"
#include "cli/options.hpp"
#include "cli/program_runner.hpp"

namespace quorlin {
namespace {

using test_support::linesOf;
using test_support::Outcome;
using test_support::readBytes;
using test_support::runProgram;
using test_support::TempFolder;

using test_support::QuorlinBatchTest;

// Help asked for in any of these forms ends the run with status 0. "--he" is enough as a unique
// prefix of "--help", and in "--folder x -h --bogus" the help comes first, so the unknown option
// after it is not reported.
TEST_F(QuorlinBatchTest, HelpAndVersionGoToStandardOutput) {
    for (const auto& arguments : {std::vector<std::string>{"--help"}, {"-h"}, {"--he"},
                                                     {"--folder", "x", "-h", "--bogus"}, {"merge", "--help"}}) {
        SCOPED_TRACE(arguments.front());
        const auto help = run(arguments);
        EXPECT_EQ(help.status, 0);
        // The expected text comes from the same function that the tests link in, so the program
        // must print it unchanged and with nothing added.
        EXPECT_EQ(help.out, cli::usageText());
        EXPECT_EQ(help.err, "");
    }
    // The comparison above would hold for whatever text usageText() returns; this pins how it
    // begins.
    EXPECT_TRUE(cli::usageText().starts_with("Usage: quorlin-batch -f DIR -l FILE [OPTION]...\n"));
    for (const auto* option : {"--version", "-V"}) {
        const auto version = run({option});
        EXPECT_EQ(version.status, 0);
        EXPECT_TRUE(version.out.starts_with("quorlin-batch ")) << version.out;
        EXPECT_EQ(linesOf(version.out).size(), 1u);
    }
}

// Each row must end with status 2, nothing on stdout and exactly two lines on stderr: the message
// and the pointer to the help.
TEST_F(QuorlinBatchTest, AUsageErrorIsOneLineAndAPointerToTheHelp) {
    const std::string f = photos.string();
    const std::string l = logo.string();
    // The message is stored without the "quorlin-batch: " prefix, which the loop adds.
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Messages name an option in full however it was typed: "--lo" and "-l" lead to --logo and -l,
    // and "--s" is refused because it begins both --size and --shard. In "-qx" the q is a valid
    // flag, so just "-x" is reported. Shards count from 0, which makes 3/3 the first value out of
    // range, and signs, spaces and trailing characters are refused. An empty logo counts as
    // missing, while an empty destination has its own message. "merge" is a command only in first
    // place.
    const std::vector<Case> cases = {
        {{}, "--folder is required"},
        {{"--folder", f}, "--logo is required"},
        {{"-f", f, "-l", ""}, "--logo is required"},
        {{"-f", f, "-l", l, "-o", ""}, "--destination needs a folder, not ''"},
        {{"-f", f, "-l", l, "--destination="}, "--destination needs a folder, not ''"},
        {{"--logo", l}, "--folder is required"},
        {{"--folder", f, "--logo"}, "option --logo needs a value"},
        {{"--folder", f, "-l"}, "option -l needs a value"},
        {{"--folder", f, "--lo"}, "option --logo needs a value"},
        {{"--folder", f, "--logo", l, "--size", "0"}, "--size must be a number above 0 and at most 100, not '0'"},
        {{"--folder", f, "--logo", l, "--size=100.5"}, "--size must be a number above 0 and at most 100, not '100.5'"},
        {{"--folder", f, "--logo", l, "--size", "14x"}, "--size must be a number above 0 and at most 100, not '14x'"},
        {{"--folder", f, "--logo", l, "--size", "nan"}, "--size must be a number above 0 and at most 100, not 'nan'"},
        {{"--folder", f, "--logo", l, "--size", "inf"}, "--size must be a number above 0 and at most 100, not 'inf'"},
        {{"--folder", f, "--logo", l, "--size", ""}, "--size must be a number above 0 and at most 100, not ''"},
        {{"--folder", f, "--logo", l, "--opacity", "-1"}, "--opacity must be a number from 0 to 100, not '-1'"},
        {{"--folder", f, "--logo", l, "--opacity=101"}, "--opacity must be a number from 0 to 100, not '101'"},
        {{"--folder", f, "--logo", l, "--position", "middle"},
         "--position must be top-left, top-right, bottom-left, bottom-right or center, not 'middle'"},
        {{"--folder", f, "--logo", l, "--position", "top left"},
         "--position must be top-left, top-right, bottom-left, bottom-right or center, not 'top left'"},
        {{"-f", f, "-l", l, "--shard", "3/3"}, "--shard must be K/N with 0 <= K < N, not '3/3'"},
        {{"-f", f, "-l", l, "--shard=-1/3"}, "--shard must be K/N with 0 <= K < N, not '-1/3'"},
        {{"-f", f, "-l", l, "--shard=1/0"}, "--shard must be K/N with 0 <= K < N, not '1/0'"},
        {{"-f", f, "-l", l, "--shard=1"}, "--shard must be K/N with 0 <= K < N, not '1'"},
        {{"-f", f, "-l", l, "--shard=1/3x"}, "--shard must be K/N with 0 <= K < N, not '1/3x'"},
        {{"-f", f, "-l", l, "--shard=+1/3"}, "--shard must be K/N with 0 <= K < N, not '+1/3'"},
        {{"-f", f, "-l", l, "--shard= 1/3"}, "--shard must be K/N with 0 <= K < N, not ' 1/3'"},
        {{"--folder", f, "--logo", l, "--bogus"}, "unknown option '--bogus'"},
        {{"--folder", f, "--logo", l, "-x"}, "unknown option '-x'"},
        {{"--folder", f, "--logo", l, "-v"}, "unknown option '-v'"},
        {{"--folder", f, "--logo", l, "-qx"}, "unknown option '-x'"},
        {{"--folder", f, "--logo", l, "--=x"}, "unknown option '--'"},
        {{"--folder", f, "--logo", l, "--s", "5"}, "option '--s' is ambiguous; possibilities: '--size' '--shard'"},
        {{"--folder", f, "--logo", l, "--quiet=yes"}, "option --quiet takes no value"},
        {{"--folder", f, "--logo", l, "--help=me"}, "option --help takes no value"},
        {{"--folder", f, "--logo", l, "extra"}, "unexpected argument 'extra'"},
        {{"--folder", f, "--logo", l, "-"}, "unexpected argument '-'"},
        {{"--folder", f, "--logo", l, "--", "--size", "5"}, "unexpected argument '--size'"},
        {{"merge"}, "merge needs the shard folders"},
        {{"merge", "--"}, "merge needs the shard folders"},
        {{"merge", "a", ""}, "merge needs the shard folders, not ''"},
        {{"merge", "-f", f, "a"}, "option --folder does not apply to merge"},
        {{"merge", "a", "--shard=0/1"}, "option --shard does not apply to merge"},
        {{"-f", f, "-l", l, "merge"}, "unexpected argument 'merge'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto outcome = run(c.arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        // Compares the whole stream, so an extra line or the full usage text would fail here.
        EXPECT_EQ(outcome.err, "quorlin-batch: " + c.message + "\nTry 'quorlin-batch --help'.\n");
    }
    EXPECT_TRUE(test_support::entriesUnder(destination).empty());
}

// Parses one set of options in several spellings and expects equal results. The string views point
// at literals, which outlive the parsing.
TEST(ParseArguments, ShortClusteredAndAbbreviatedOptionsMeanTheirLongForms) {
    // The reference, with long names and separate values throughout.
    const std::vector<std::string_view> longForm{"--folder", "p", "--logo",     "l.png",  "--destination", "d",
                                                 "--position", "center", "--size", "20", "--opacity",
                                                 "50",       "--shard", "2/5",    "--quiet"};
    const auto expected = cli::parseArguments(longForm);
    ASSERT_TRUE(expected) << expected.error();
    // A short option takes the rest of its word as its value: "-fp" is folder "p", "-ll.png" is
    // logo "l.png". In "-qfp" the flag q comes first and f then takes "p"; "-qod" repeats q
    // without harm and sets the destination to "d". The last row repeats options, and the later
    // value wins: "p" replaces "x", and "Center" replaces "top-left" and equals "center" despite
    // its capital.
    const std::vector<std::vector<std::string_view>> equivalents{
        {"-f", "p", "-l", "l.png", "-o", "d", "--position=center", "--size=20", "--opacity=50", "--shard=2/5", "-q"},
        {"-fp", "-ll.png", "-od", "--pos", "center", "--si", "20", "--op=50", "--sh", "2/5", "--q"},
        {"-qfp", "-l", "l.png", "-qod", "--position", "center", "--size", "20", "--opacity", "50", "--shard", "2/5"},
        {"--shard", "2/5", "-q", "--opacity", "50", "--size", "20", "--position", "center", "-o", "d", "-l", "l.png",
         "-f", "p"},
        {"--folder", "x", "-f", "p", "-l", "l.png", "-o", "d", "--position", "top-left", "--position", "Center",
         "--size", "20", "--opacity", "50", "--shard", "2/5", "--quiet"},
    };
    for (const auto& arguments : equivalents) {
        // Two words are needed to tell the rows apart in a failure message.
        SCOPED_TRACE(std::string(arguments.front()) + " " + std::string(arguments[1]));
        const auto parsed = cli::parseArguments(arguments);
        ASSERT_TRUE(parsed) << parsed.error();
        // std::get throws if the arguments were taken for a merge, which fails the test.
        const auto& options = std::get<cli::RunOptions>(*parsed);
        const auto& want = std::get<cli::RunOptions>(*expected);
        EXPECT_EQ(options.folder, want.folder);
        EXPECT_EQ(options.logo, want.logo);
        EXPECT_EQ(options.destination, want.destination);
        EXPECT_EQ(options.settings, want.settings);
        EXPECT_EQ(options.shard, want.shard);
        EXPECT_EQ(options.quiet, want.quiet);
    }
    // The rows are compared with the reference alone, so this ties the reference to a value: "2/5"
    // is shard 2 of 5, in that order.
    EXPECT_EQ(std::get<cli::RunOptions>(*expected).shard, (Shard{2, 5}));

    // After "--" and as option values, anything is a name.
    const std::vector<std::string_view> merge{"merge", "-q", "a", "--", "-q", "--help"};
    // Before "--", "-q" sets quiet and "a" is a folder. After it, "-q" and "--help" are folders as
    // well, in the order given, and no help is shown.
    const auto merged = cli::parseArguments(merge);
    ASSERT_TRUE(merged) << merged.error();
    const auto& options = std::get<cli::MergeOptions>(*merged);
    EXPECT_EQ(options.folders, (std::vector<std::filesystem::path>{"a", "-q", "--help"}));
    EXPECT_TRUE(options.quiet);
}

}  // namespace
}  // namespace quorlin
