#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/photo_files.hpp"
#include "cli/program_runner.hpp"

namespace quorlin {
namespace {

using test_support::linesOf;
using test_support::Outcome;
using test_support::readBytes;
using test_support::runProgram;
using test_support::TempFolder;

using test_support::QuorlinBatchTest;

TEST_F(QuorlinBatchTest, HelpAndVersionGoToStandardOutput) {
    const auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: quorlin-batch --folder DIR --logo FILE")) << help.out;
    EXPECT_EQ(help.err, "");
    const auto version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("quorlin-batch ")) << version.out;
    EXPECT_EQ(linesOf(version.out).size(), 1u);
}

TEST_F(QuorlinBatchTest, UsageErrorsExitWithTwo) {
    const std::string f = photos.string();
    const std::string l = logo.string();
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, "--folder is required"},
        {{"--folder", f}, "--logo is required"},
        {{"--logo", l}, "--folder is required"},
        {{"--folder", f, "--logo"}, "option --logo needs a value"},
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
        {{"--folder", f, "--logo", l, "--bogus"}, "unknown option '--bogus'"},
        {{"--folder", f, "--logo", l, "extra"}, "unexpected argument 'extra'"},
        {{"--folder", f, "--logo", l, "--", "--size", "5"}, "unexpected argument '--size'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto outcome = run(c.arguments);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_TRUE(outcome.err.starts_with("quorlin-batch: " + c.message + "\nUsage: quorlin-batch")) << outcome.err;
    }
    EXPECT_TRUE(test_support::entriesUnder(destination).empty());
}

}  // namespace
}  // namespace quorlin
