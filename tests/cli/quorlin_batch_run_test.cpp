/*
 * Starts the batch program as a child process and checks what a script or a person at a shell gets
 * from it: the exit status, the output folder's path on stdout, progress and errors on stderr, and
 * the files written. The fixture supplies the photos folder, the logo, a destination and a scratch
 * folder, and its run() carries most tests from arguments to a finished outcome. The interrupt
 * test spawns the program itself, because it has to act while the child is still working. Across
 * the tests, status 0 stands for a full export, 3 for a run with failed photos or an early stop,
 * and 1 for an error that ended the run.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "batch/batch.hpp"
#include "batch/photo_files.hpp"
#include "image/failure.hpp"
#include "cli/program_runner.hpp"
#include "support/codec_writers.hpp"

// x265 keeps some encoder allocations until the process ends (the HEIF test below writes its photo
// with it); they are neither ours nor libheif's.
extern "C" const char* __lsan_default_suppressions();
// LeakSanitizer finds this hook by its unmangled name, so it must keep C linkage and stay outside
// the namespaces. It covers this test process, which encodes the HEIF photo itself.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace quorlin {
namespace {

using test_support::linesOf;
using test_support::argumentVector;
using test_support::childEnvironment;
using test_support::exitStatusOf;
using test_support::Outcome;
using test_support::program;
using test_support::readBytes;
using test_support::runProgram;
using test_support::TempFolder;

using test_support::QuorlinBatchTest;

TEST_F(QuorlinBatchTest, ANormalRunPrintsTheOutputFolderAndProgress) {
    test_support::writePhotoPng(photos / "a.png");
    test_support::writeJpeg(photos / "sub/IMG_0002.jpg", 64, 48);
    // The arguments mix the "--name=value" and "--name value" forms, so both are parsed within one
    // command line.
    const auto outcome = run({"--folder=" + photos.string(), "--logo", logo.string(), "--destination",
                              destination.string(), "--position", "Top left", "--size=20.7", "--opacity", "50"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const auto out = linesOf(outcome.out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(outcome.out.ends_with("\n"));
    const std::filesystem::path output = out[0];
    EXPECT_TRUE(output.is_absolute());
    EXPECT_EQ(output.parent_path(), destination);
    // Progress gives the bare file name, without "sub/", and the photo at the top level comes
    // before the one in the subfolder.
    EXPECT_EQ(linesOf(outcome.err),
              (std::vector<std::string>{"1 of 2 \u00B7 a.png", "2 of 2 \u00B7 IMG_0002.jpg", "Exported 2 of 2 photos."}));
    // The size is cut to a whole percentage, not rounded: 20.7 gives 20%, where rounding would
    // give 21%.
    EXPECT_EQ(linesOf(readBytes(output / "Processing_summary.txt"))[9], "Placement: Top left, 20% width, 50% opacity.");
}

// The program loads libheif only when it meets a HEIF photo (image/codecs/heif_library.cpp), here
// after a JPEG that did not need it: the HEIF photo is decoded and passes all the same.
TEST_F(QuorlinBatchTest, AHeifPhotoPassesThoughLibheifIsLoadedOnlyForIt) {
    // An HEVC encoder is optional in a libheif installation; without one the test has no photo to
    // offer, so it is skipped instead of failing.
    if (!test_support::hevcEncoderAvailable()) GTEST_SKIP() << "libheif has no HEVC encoder";
    test_support::writeJpeg(photos / "a.jpg", 64, 48);
    test_support::HeifPicture picture;
    picture.w = 96;
    picture.h = 64;
    // Rows are addressed through the stride, which may exceed the 96 * 3 = 288 bytes filled per
    // row. The values wrap at 256: the last byte of the last row is 287 + 2 * 63 = 413, stored as
    // 157.
    picture.fill = [](std::uint8_t* plane, int stride) {
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 96 * 3; ++x) plane[y * stride + x] = static_cast<std::uint8_t>(x + 2 * y);
        }
    };
    const auto heif = test_support::encodeHeif({picture});
    ASSERT_TRUE(heif.has_value());
    test_support::writeBytes(photos / "b.heic", std::string(heif->begin(), heif->end()));
    const auto outcome = run({"--folder", photos.string(), "--logo", logo.string(), "--destination", destination.string()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(linesOf(outcome.err).back(), "Exported 2 of 2 photos.");
}

TEST_F(QuorlinBatchTest, DefaultsAreTheFoldersParentBottomRight14And100) {
    test_support::writePhotoPng(photos / "a.png");
    // The trailing slash matters because std::filesystem takes the parent of "x/photos/" to be
    // "x/photos" itself. A default destination derived that way would land inside the photos
    // folder.
    for (const auto& folder : {photos.string(), photos.string() + "/"}) {
        SCOPED_TRACE(folder);
        const auto outcome = run({"--folder", folder, "--logo", logo.string()});
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        // at(0) throws when the program printed no path, which fails the test cleanly where [0]
        // would read past the end.
        const std::filesystem::path output = linesOf(outcome.out).at(0);
        EXPECT_EQ(output.parent_path(), root.path());
        EXPECT_EQ(linesOf(readBytes(output / "Processing_summary.txt"))[9],
                  "Placement: Bottom right, 14% width, 100% opacity.");
    }
}

TEST_F(QuorlinBatchTest, ExitStatusTellsFailedPhotosAndErrors) {
    test_support::writePhotoPng(photos / "a.png");
    test_support::writeBytes(photos / "b.jpg", "not a photo");
    const auto partly = run({"--folder", photos.string(), "--logo", logo.string(), "--destination", destination.string()});
    // One unreadable photo does not end the run: the other is exported, the path is still printed,
    // and status 3 tells the caller to look at the report.
    EXPECT_EQ(partly.status, 3);
    EXPECT_EQ(linesOf(partly.out).size(), 1u);
    EXPECT_EQ(linesOf(partly.err).back(), "Exported 1 of 2 photos.");

    // A run error keeps the engine's text and names the file it concerns when the text does not.
    const auto empty = root / "empty";
    test_support::writeBytes(empty / "notes.txt", "x");
    // The line feed in this name must come out as a backslash and an "n" in the error text, so
    // that the message stays on one line.
    const auto clear = root / "clear\nlogo.png";
    // 8 * 8 pixels of four bytes, all zero, so the alpha is zero throughout: a readable image with
    // nothing to draw.
    test_support::writePng(clear, 8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 0));
    const auto garbage = root / "garbage.png";
    test_support::writeBytes(garbage, "not an image");
    // err is the whole expected message without its final line feed, which the check below adds.
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    const std::string f = photos.string();
    const std::string l = logo.string();
    const std::string o = destination.string();
    // Errors about a folder quote its path, and errors about the logo also say "logo". The last
    // case places the output below the logo, which is a regular file; that message already names
    // the path, so it gets no second one in front.
    const std::vector<Case> cases{
        {{"-f", empty.string(), "-l", l, "-o", o},
         "quorlin-batch: '" + empty.string() + "': " + std::string(batch_text::noSupportedPhotos)},
        {{"-f", (root / "missing").string(), "-l", l, "-o", o},
         "quorlin-batch: '" + (root / "missing").string() + "': " + std::string(batch_text::cannotReadFolder)},
        {{"-f", f, "-l", l, "-o", (photos / "out").string()},
         "quorlin-batch: '" + (photos / "out").string() + "': " + std::string(batch_text::outputInsideFolder)},
        {{"-f", f, "-l", garbage.string(), "-o", o},
         "quorlin-batch: logo '" + garbage.string() + "': " + std::string(failure_text::unreadableImage)},
        {{"-f", f, "-l", clear.string(), "-o", o},
         "quorlin-batch: logo '" + root.path().string() + "/clear\\nlogo.png': " +
             std::string(failure_text::logoTransparent)},
        {{"-f", f, "-l", l, "-o", (logo / "out").string()},
         "quorlin-batch: Not a directory: " + logo.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        // Each error is expected word for word with and without --quiet, since that option must
        // not hide why a run failed.
        for (const bool quiet : {false, true}) {
            auto arguments = c.arguments;
            if (quiet) arguments.emplace_back("--quiet");
            const auto failed = run(arguments);
            EXPECT_EQ(failed.status, 1);
            // Stdout stays empty on an error, so a script that captures it cannot mistake a
            // message for an output path.
            EXPECT_EQ(failed.out, "");
            EXPECT_EQ(failed.err, c.err + "\n");
        }
    }
}

TEST_F(QuorlinBatchTest, QuietShowsNothingButErrors) {
    test_support::writePhotoPng(photos / "a.png");
    test_support::writeBytes(photos / "b.jpg", "not a photo");
    // "-qf" bundles two short options: q takes no value, and f, being last, takes the next
    // argument as its value.
    const auto outcome = run({"-qf", photos.string(), "-l", logo.string(), "-o", destination.string()});
    EXPECT_EQ(outcome.status, 3);
    // A photo that fails is not an error of the run, so quiet mode leaves it to status 3 and
    // prints nothing about it.
    EXPECT_EQ(outcome.err, "");
    ASSERT_EQ(linesOf(outcome.out).size(), 1u);
    // The export appends ".png" to the complete source name, extension included, so a.png becomes
    // a.png.png.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(linesOf(outcome.out)[0]) / "Photos/a.png.png"));
}

TEST_F(QuorlinBatchTest, AnInterruptStopsAfterThePhotoInHand) {
    // Enough photos that the run should still be going when the signal arrives; if it finished
    // first, the row count below would reach 40 and the test would fail.
    constexpr int count = 40;
    for (int i = 0; i < count; ++i) {
        // Numbering from 100 gives each name three digits (p100 to p139), so sorting by text and
        // by number agree and p100.png comes first.
        test_support::writePhotoPng(photos / ("p" + std::to_string(100 + i) + ".png"), 400, 300, i);
    }
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    const auto outFile = scratch / "stdout.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Stdout goes to a file, which leaves one pipe to drain; with two, the child could block on
    // the one not being read.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    std::vector<std::string> arguments{"--folder", photos.string(), "--logo", logo.string(), "--destination",
                                       destination.string()};
    auto pointers = argumentVector(arguments);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, pointers.data(), childEnvironment().data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its copy of the write end. While that is open, read() would not
    // report the end of the stream after the child exits, and the loop below would hang.
    close(errPipe[1]);

    std::string err;
    bool signalled = false;
    char buffer[4096];
    while (true) {
        const auto got = read(errPipe[0], buffer, sizeof buffer);
        if (got <= 0) break;
        err.append(buffer, static_cast<std::size_t>(got));
        // The first complete line shows that the run has reached its first photo. The search
        // covers all text so far, not just the latest chunk, because a line may arrive in pieces,
        // and the flag keeps the signal to a single one.
        if (!signalled && err.find('\n') != std::string::npos) {
            kill(pid, SIGINT);
            signalled = true;
        }
    }
    close(errPipe[0]);
    int waited = 0;
    // The child is reaped after its stderr has been drained to the end; waiting earlier could
    // deadlock on a full pipe.
    waitpid(pid, &waited, 0);

    // An ordinary exit with 3 is expected, not death by SIGINT: the program has to catch the
    // signal and finish its report.
    EXPECT_EQ(exitStatusOf(waited), 3) << err;
    const auto lines = linesOf(err);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "1 of 40 \u00B7 p100.png");
    EXPECT_EQ(lines.back(), batch_text::stopped);
    const auto out = linesOf(readBytes(outFile));
    ASSERT_EQ(out.size(), 1u);
    const std::filesystem::path output = out[0];
    // The header line is taken off. If the report were empty, the unsigned subtraction would wrap
    // to a huge number and the comparison below would fail, as it should.
    const auto rows = linesOf(readBytes(output / "QC_report.csv")).size() - 1;
    EXPECT_LT(rows, static_cast<std::size_t>(count));
    const auto summary = linesOf(readBytes(output / "Processing_summary.txt"));
    // The summary has to agree with the report: with 2 rows in the CSV it must say "Processed: 2".
    EXPECT_EQ(summary[2], "Processed: " + std::to_string(rows));
    EXPECT_EQ(summary[6], "Stopped: Stopped. Completed photos were kept.");
}

TEST_F(QuorlinBatchTest, HostileFolderNamesWorkAsOptionValues) {
    // A folder named like an option, given relative to the working folder both ways, and folders
    // whose names hold a quote, a comma and bytes that are not UTF-8.
    struct Case {
        std::string folder;
        std::vector<std::string> arguments;
    };
    // In the third case the second "--folder" is the value of the first, although it reads exactly
    // like an option.
    const std::vector<Case> cases{
        {"-weird", {"--folder=-weird"}},
        {"-weird", {"--folder", "-weird"}},
        {"--folder", {"--folder", "--folder"}},
        {"q\"uo,te \xff\xfe", {"--folder", "q\"uo,te \xff\xfe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        // The first two cases share a folder name, so what the earlier one left is removed;
        // remove_all does not mind a missing path.
        std::filesystem::remove_all(root / c.folder);
        test_support::writePhotoPng(root / c.folder / "-a.png");
        auto arguments = c.arguments;
        arguments.insert(arguments.end(), {"--logo", logo.string()});
        // Started with root as its working folder, so that the relative names resolve there.
        const auto outcome = runProgram(arguments, scratch, root.path());
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        const auto out = linesOf(outcome.out);
        ASSERT_EQ(out.size(), 1u);
        const std::filesystem::path output = out[0];
        // A bare relative name has an empty parent path, so the program must resolve it before it
        // can place the output beside the folder.
        EXPECT_EQ(output.parent_path(), root.path());
        EXPECT_TRUE(output.filename().string().starts_with(c.folder + "-Watermarked-")) << output;
        EXPECT_TRUE(std::filesystem::is_regular_file(output / "Photos/-a.png.png"));
        EXPECT_EQ(linesOf(outcome.err).front(), "1 of 1 \u00B7 -a.png");
        std::filesystem::remove_all(output);
    }
}

TEST_F(QuorlinBatchTest, ControlCharactersInNamesAreEscapedOnTheProgressLine) {
    test_support::writePhotoPng(photos / "a\nb.png");
    test_support::writePhotoPng(photos / "c\x1b[2Jd\\.png");
    // Two kinds of byte: \xff is not valid UTF-8, while \xc2\x9b is the valid encoding of U+009B,
    // a control character that some terminals treat like ESC [.
    test_support::writePhotoPng(photos / "e\xff\xc2\x9b.png");
    const auto outcome = run({"--folder", photos.string(), "--logo", logo.string(), "--destination", destination.string()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(linesOf(outcome.err), (std::vector<std::string>{"1 of 3 \u00B7 a\\nb.png", "2 of 3 \u00B7 c\\x1b[2Jd\\\\.png",
                                                             "3 of 3 \u00B7 e\\xff\\u009b.png",
                                                             "Exported 3 of 3 photos."}));
}

TEST_F(QuorlinBatchTest, TheOutputPathIsPrintedRawEvenWithALineFeed) {
    // Scripts read the whole of stdout but its final line feed as the path.
    const auto folder = root / "new\nline\x1b";
    test_support::writePhotoPng(folder / "a.png");
    const auto outcome = run({"--folder", folder.string(), "--logo", logo.string(), "--destination", destination.string()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    ASSERT_TRUE(outcome.out.ends_with("\n"));
    // One character is cut from the end. Splitting with linesOf, as other tests do, would break
    // this path at the line feed inside it.
    const std::filesystem::path output = outcome.out.substr(0, outcome.out.size() - 1);
    EXPECT_EQ(output.parent_path(), destination);
    EXPECT_TRUE(output.filename().string().starts_with("new\nline\x1b-Watermarked-")) << output;
    EXPECT_TRUE(std::filesystem::is_regular_file(output / "Photos/a.png.png"));
    EXPECT_EQ(linesOf(outcome.err).front(), "1 of 1 \u00B7 a.png");
}

}  // namespace
}  // namespace quorlin
