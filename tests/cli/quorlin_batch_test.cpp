/*
 * Runs the built quorlin-batch program as a child process and checks what a caller can observe:
 * the exit status, the two output streams and the files written. The fixture gives each test its
 * own photo, logo, destination and scratch paths, and its run() goes through runProgram, which
 * spawns the child, waits for it and reads back the captured streams. The interrupt test spawns
 * the child itself, because it has to read stderr while the program is still working. The expected
 * statuses are 0 for success, 1 for a refused batch, 2 for a usage error and 3 for a batch that
 * failed in part or was stopped.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "batch/batch.hpp"
#include "batch/photo_files.hpp"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the child the
// test's own environment.
extern char** environ;

namespace quorlin {
namespace {

using testing::linesOf;
using testing::readBytes;
using testing::TempFolder;

// An absolute or relative path, not a bare name, since posix_spawn does not search PATH. It has
// static lifetime, so argv() may hand out a pointer into it.
const std::string program = std::string(QUORLIN_BIN_DIR) + "/quorlin-batch";

// The status stays -1 when the child could not be started, a value that no test expects.
struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Adding 128 keeps a death by signal apart from the program's own codes: SIGINT is 2, so a killed
// child gives 130 and not 2.
int exitStatusOf(int waited) {
    if (WIFEXITED(waited)) return WEXITSTATUS(waited);
    if (WIFSIGNALED(waited)) return 128 + WTERMSIG(waited);
    return -1;
}

// The result borrows from program and from arguments, so the vector must stay alive and unchanged
// until the spawn has returned. The non-const reference keeps temporaries out and lets data()
// yield the char* that the spawn call wants. Element 0 is the program path, and the closing null
// pointer marks the end of the list.
std::vector<char*> argv(std::vector<std::string>& arguments) {
    std::vector<char*> pointers{const_cast<char*>(program.c_str())};
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Runs quorlin-batch to its end with stdout and stderr captured in files.
Outcome runProgram(std::vector<std::string> arguments, const std::filesystem::path& scratch) {
    // Files rather than pipes, because the parent reads nothing until the child has ended; a child
    // filling a pipe would block forever.
    const auto outFile = scratch / "stdout.txt";
    const auto errFile = scratch / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto pointers = argv(arguments);
    pid_t pid = 0;
    Outcome outcome;
    // posix_spawn returns an error number instead of setting -1, so 0 is the success value. On
    // failure there is no child to wait for.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, pointers.data(), environ) == 0) {
        int waited = 0;
        waitpid(pid, &waited, 0);
        outcome.status = exitStatusOf(waited);
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.out = readBytes(outFile);
    outcome.err = readBytes(errFile);
    // Removing both files keeps a later run in the same test from picking up this run's text if
    // its child never starts.
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
    return outcome;
}

// Members are initialised in order of declaration, so root has to stay first: the other paths are
// built from it.
class QuorlinBatchTest : public ::testing::Test {
protected:
    TempFolder root;
    std::filesystem::path photos = root / "photos";
    std::filesystem::path logo = root / "logo.png";
    std::filesystem::path destination = root / "out";
    std::filesystem::path scratch = root / "scratch";

    // The destination lies beside the photo folder, because a destination inside it is refused.
    // Scratch is separate so that captured output is never counted among the exported files.
    void SetUp() override {
        std::filesystem::create_directories(photos);
        std::filesystem::create_directories(destination);
        std::filesystem::create_directories(scratch);
        testing::writeLogoPng(logo);
    }

    Outcome run(std::vector<std::string> arguments) { return runProgram(std::move(arguments), scratch); }
};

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
    // The message is the text between the "quorlin-batch: " prefix and the usage text.
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Most rows give a valid folder and logo so that the last option is the one fault. "nan" and
    // "inf" are spellings that number parsers commonly accept, so the range check has to refuse
    // them too. After "--", even "--size" is a plain argument.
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
    EXPECT_TRUE(testing::entriesUnder(destination).empty());
}

TEST_F(QuorlinBatchTest, ANormalRunPrintsTheOutputFolderAndProgress) {
    testing::writePhotoPng(photos / "a.png");
    testing::writeJpeg(photos / "sub/IMG_0002.jpg", 64, 48);
    // Mixes the "--name=value" and "--name value" forms, and passes the position as the label "Top
    // left", which is accepted although "top left" is refused as a usage error.
    const auto outcome = run({"--folder=" + photos.string(), "--logo", logo.string(), "--destination",
                              destination.string(), "--position", "Top left", "--size=20.7", "--opacity", "50"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // Standard output carries one line, the output folder, so a script can use it directly;
    // progress goes to stderr.
    const auto out = linesOf(outcome.out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(outcome.out.ends_with("\n"));
    const std::filesystem::path output = out[0];
    EXPECT_TRUE(output.is_absolute());
    EXPECT_EQ(output.parent_path(), destination);
    // The photo in the subfolder is counted too, and is shown by its file name without "sub/".
    EXPECT_EQ(linesOf(outcome.err),
              (std::vector<std::string>{"1 of 2 \u00B7 a.png", "2 of 2 \u00B7 IMG_0002.jpg", "Exported 2 of 2 photos."}));
    // Index 9 is the tenth line. The size is cut, not rounded: 20.7 is printed as 20%, where
    // rounding would give 21%.
    EXPECT_EQ(linesOf(readBytes(output / "Processing_summary.txt"))[9], "Placement: Top left, 20% width, 50% opacity.");
}

TEST_F(QuorlinBatchTest, DefaultsAreTheFoldersParentBottomRight14And100) {
    testing::writePhotoPng(photos / "a.png");
    // With a trailing slash, parent_path() of "photos/" is "photos" itself, which would put the
    // output inside the photo folder. Both spellings must lead to root.
    for (const auto& folder : {photos.string(), photos.string() + "/"}) {
        SCOPED_TRACE(folder);
        const auto outcome = run({"--folder", folder, "--logo", logo.string()});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        const std::filesystem::path output = linesOf(outcome.out).at(0);
        EXPECT_EQ(output.parent_path(), root.path());
        EXPECT_EQ(linesOf(readBytes(output / "Processing_summary.txt"))[9],
                  "Placement: Bottom right, 14% width, 100% opacity.");
    }
}

TEST_F(QuorlinBatchTest, ExitStatusTellsFailedPhotosAndErrors) {
    testing::writePhotoPng(photos / "a.png");
    // The extension makes this file count as a photo and its content makes it fail, hence "1 of 2"
    // and status 3.
    testing::writeBytes(photos / "b.jpg", "not a photo");
    const auto partly = run({"--folder", photos.string(), "--logo", logo.string(), "--destination", destination.string()});
    EXPECT_EQ(partly.status, 3);
    EXPECT_EQ(linesOf(partly.out).size(), 1u);
    EXPECT_EQ(linesOf(partly.err).back(), "Exported 1 of 2 photos.");

    const auto empty = root / "empty";
    testing::writeBytes(empty / "notes.txt", "x");
    const auto failed = run({"--folder", empty.string(), "--logo", logo.string(), "--destination", destination.string()});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, std::string(batch_text::noSupportedPhotos) + "\n");

    // A destination below the photo folder is refused before a folder name is printed, so stdout
    // stays empty.
    const auto inside = run({"--folder", photos.string(), "--logo", logo.string(), "--destination",
                             (photos / "out").string()});
    EXPECT_EQ(inside.status, 1);
    EXPECT_EQ(inside.out, "");
    EXPECT_EQ(inside.err, std::string(batch_text::outputInsideFolder) + "\n");
}

TEST_F(QuorlinBatchTest, AnInterruptStopsAfterThePhotoInHand) {
    // Enough photos that work remains when the signal arrives; the check that fewer than 40 rows
    // were written depends on it.
    constexpr int count = 40;
    for (int i = 0; i < count; ++i) {
        // Counting from 100 keeps the names equally long, so p100 to p139 sort alike as text and
        // as numbers and p100.png comes first.
        testing::writePhotoPng(photos / ("p" + std::to_string(100 + i) + ".png"), 400, 300, i);
    }
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    const auto outFile = scratch / "stdout.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added: stderr becomes the pipe's write end, then the
    // child drops the read end.
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    std::vector<std::string> arguments{"--folder", photos.string(), "--logo", logo.string(), "--destination",
                                       destination.string()};
    auto pointers = argv(arguments);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, pointers.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end; while it stays open, read() never reports end of file
    // and the loop below would hang.
    close(errPipe[1]);

    std::string err;
    bool signalled = false;
    char buffer[4096];
    // Reading goes on after the signal, so the child cannot block on a full pipe and its last
    // lines are collected. A result of 0 means the write end is closed, a negative one an error.
    while (true) {
        const auto got = read(errPipe[0], buffer, sizeof buffer);
        if (got <= 0) break;
        err.append(buffer, static_cast<std::size_t>(got));
        // A newline in the text means that the first progress line is complete, so the batch is
        // under way. The flag limits the test to one signal.
        if (!signalled && err.find('\n') != std::string::npos) {
            kill(pid, SIGINT);
            signalled = true;
        }
    }
    close(errPipe[0]);
    int waited = 0;
    waitpid(pid, &waited, 0);

    // Status 3 and not 130 shows that the program handled SIGINT and ended by itself.
    EXPECT_EQ(exitStatusOf(waited), 3) << err;
    const auto lines = linesOf(err);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "1 of 40 \u00B7 p100.png");
    EXPECT_EQ(lines.back(), batch_text::stopped);
    const auto out = linesOf(readBytes(outFile));
    ASSERT_EQ(out.size(), 1u);
    const std::filesystem::path output = out[0];
    // The first line of the report is its header, so the rest are the photos handled.
    const auto rows = linesOf(readBytes(output / "QC_report.csv")).size() - 1;
    EXPECT_LT(rows, static_cast<std::size_t>(count));
    const auto summary = linesOf(readBytes(output / "Processing_summary.txt"));
    EXPECT_EQ(summary[2], "Processed: " + std::to_string(rows));
    EXPECT_EQ(summary[6], "Stopped: Stopped. Completed photos were kept.");
}

}  // namespace
}  // namespace quorlin
