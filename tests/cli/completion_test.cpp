/*
 * Tries the batch program's shell completion scripts by running bash, fish and zsh as child
 * processes. The bash and fish tests build one shell command per case, run it through popen inside
 * a fresh folder, and compare the candidates it prints with a sorted list. Folder and file
 * candidates therefore depend on what SetUp creates there. The zsh test checks syntax only, and
 * the fish and zsh tests are skipped where their shell is not installed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "batch/photo_files.hpp"

namespace quorlin {
namespace {

using test_support::TempFolder;

// The trailing slash matters, since script names are appended directly.
const std::string completions = std::string(QUORLIN_SOURCE_DIR) + "/resources/completions/";

// What a shell command prints on stdout, run in `folder`.
std::string output(const std::string& command, const std::filesystem::path& folder) {
    // With && the command does not run in some other folder when cd fails.
    const std::string line = "cd '" + folder.string() + "' && " + command;
    // When popen fails the pointer is null: the loop is skipped, pclose is not called and the
    // result is empty. The command's exit status is dropped, so a failure shows only in the text.
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(line.c_str(), "r"), pclose);
    std::string text;
    char buffer[4096];
    while (pipe != nullptr) {
        const auto got = std::fread(buffer, 1, sizeof buffer, pipe.get());
        if (got == 0) break;
        text.append(buffer, got);
    }
    return text;
}

bool have(const std::string& shell) { return std::system(("command -v " + shell + " >/dev/null").c_str()) == 0; }

// A folder with a subfolder "shoot", a subfolder "shoot two" and a file "logo.png", where the
// completions are tried.
class CompletionTest : public ::testing::Test {
protected:
    TempFolder root;
    void SetUp() override {
        std::filesystem::create_directories(root / "shoot");
        std::filesystem::create_directories(root / "shoot two");
        test_support::writeBytes(root / "logo.png", "x");
    }
};

TEST_F(CompletionTest, BashCompletesOptionsValuesFoldersAndMerge) {
    struct Case {
        std::vector<std::string> words;  // the command line, the last word being completed
        std::string candidates;          // one per line
    };
    // A separate "=" word stands for the way bash splits "--position=t" at the equals sign.
    // "merge" is offered as the first argument but no longer after "-f shoot".
    const std::vector<Case> cases{
        {{"quorlin-batch", "--pos"}, "--position=\n"},
        {{"quorlin-batch", "--s"}, "--shard=\n--size=\n"},
        {{"quorlin-batch", "--position", "b"}, "bottom-left\nbottom-right\n"},
        {{"quorlin-batch", "--position", "=", "t"}, "top-left\ntop-right\n"},
        {{"quorlin-batch", "--position", "="}, "bottom-left\nbottom-right\ncenter\ntop-left\ntop-right\n"},
        {{"quorlin-batch", "-f", "sh"}, "shoot\nshoot two\n"},
        {{"quorlin-batch", "--destination", "=", "sh"}, "shoot\nshoot two\n"},
        {{"quorlin-batch", "-l", "lo"}, "logo.png\n"},
        {{"quorlin-batch", "--size", ""}, ""},
        {{"quorlin-batch", "me"}, "merge\n"},
        {{"quorlin-batch", "-f", "shoot", "me"}, ""},
        {{"quorlin-batch", "merge", "shoot", "sh"}, "shoot\nshoot two\n"},
        {{"quorlin-batch", "merge", "--q"}, "--quiet\n"},
    };
    for (const auto& c : cases) {
        std::string words;
        // Quoting keeps an empty last word as an argument: "--size" followed by "" gives three
        // words, so COMP_CWORD is 2.
        for (const auto& word : c.words) words += " '" + word + "'";
        SCOPED_TRACE(words);
        // After bash -c, the script path becomes $0 and the words become $@. With no candidates
        // printf still prints an empty line, which sed removes.
        const auto found = output("bash -c 'source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
                                  "_quorlin_batch; printf \"%s\\n\" \"${COMPREPLY[@]}\" | sed \"/^$/d\" | LC_ALL=C sort' '" +
                                      completions + "quorlin-batch.bash'" + words,
                                  root.path());
        EXPECT_EQ(found, c.candidates);
    }
}

TEST_F(CompletionTest, FishCompletesOptionsValuesAndMerge) {
    if (!have("fish")) GTEST_SKIP() << "fish is not installed";
    struct Case {
        std::string line;
        std::string candidates;  // the names only, one per line
    };
    // In byte order a space sorts before a slash, so "shoot two/" precedes "shoot/".
    const std::vector<Case> cases{
        {"quorlin-batch --position b", "bottom-left\nbottom-right\n"},
        {"quorlin-batch --sh", "--shard\n"},
        {"quorlin-batch -f sh", "shoot two/\nshoot/\n"},
        {"quorlin-batch me", "merge\n"},
        {"quorlin-batch merge sh", "shoot two/\nshoot/\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Fish may print a tab and a description after each candidate; cut keeps the name.
        const auto found = output("fish -c 'source " + completions + "quorlin-batch.fish; complete -C \"" + c.line +
                                      "\"' | cut -f1 | LC_ALL=C sort",
                                  root.path());
        EXPECT_EQ(found, c.candidates);
    }
}

TEST_F(CompletionTest, ZshCompletionIsValidZsh) {
    if (!have("zsh")) GTEST_SKIP() << "zsh is not installed";
    // With -n zsh parses the script without executing it.
    EXPECT_EQ(std::system(("zsh -n " + completions + "_quorlin-batch").c_str()), 0);
}

}  // namespace
}  // namespace quorlin
