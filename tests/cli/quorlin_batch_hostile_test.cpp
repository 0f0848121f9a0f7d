// The command-line batch in a hostile or constrained environment: a logo that would block its
// open, a closed terminal, streams that close or fill, a folder another user cannot read. Each run
// is bounded in time, ends with 0, 1 or 3 (never a signal), and writes nothing outside its folder.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/program_runner.hpp"

namespace quorlin::test_support {
namespace {

using namespace std::chrono_literals;

// How the child's stdout and stderr are set up, and what happens once it has started.
struct Streams {
    std::function<void(posix_spawn_file_actions_t&)> actions;
    std::function<void(pid_t)> started;
};

// Runs the program with `launcher` in front of it (as another user, say) when one is given; kills
// it and fails the test should it not end within `limit`.
int runBounded(std::vector<std::string> arguments, const Streams& streams, std::chrono::seconds limit = 60s,
               std::vector<std::string> launcher = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams.actions) streams.actions(actions);
    std::vector<std::string> words = launcher;
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (auto& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, pointers.front(), &actions, nullptr, pointers.data(),
                                    childEnvironment().data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "could not start " << pointers.front();
        return -1;
    }
    if (streams.started) streams.started(pid);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int waited = 0;
    while (waitpid(pid, &waited, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &waited, 0);
            ADD_FAILURE() << "the run hung";
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return exitStatusOf(waited);
}

class QuorlinBatchHostileTest : public QuorlinBatchTest {
protected:
    void SetUp() override {
        QuorlinBatchTest::SetUp();
        for (int i = 0; i < 3; ++i) writePhotoPng(photos / ("p" + std::to_string(i) + ".png"), 40, 30, i);
    }

    std::vector<std::string> arguments(const std::filesystem::path& logoFile) const {
        return {"-f", photos.string(), "-l", logoFile.string(), "-o", destination.string()};
    }

    // Both streams into files of the scratch folder.
    Streams intoFiles() const {
        return {[this](posix_spawn_file_actions_t& actions) {
                    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (scratch / "out").c_str(),
                                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
                    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (scratch / "err").c_str(),
                                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
                },
                {}};
    }

    std::string err() const { return readBytes(scratch / "err"); }
    std::string out() const { return readBytes(scratch / "out"); }

    // The one output folder in the destination, which must hold a summary.
    std::filesystem::path finishedOutput() const {
        std::vector<std::filesystem::path> outputs;
        for (const auto& entry : std::filesystem::directory_iterator(destination)) outputs.push_back(entry.path());
        EXPECT_EQ(outputs.size(), 1u);
        if (outputs.empty()) return {};
        EXPECT_TRUE(std::filesystem::exists(outputs.front() / "Processing_summary.txt"));
        return outputs.front();
    }
};

// A logo that is a FIFO (or a link to one) would block its open for ever; it is refused at once.
TEST_F(QuorlinBatchHostileTest, ALogoThatIsAFifoIsRefusedWithoutHanging) {
    const auto fifo = root / "logo-fifo.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, root / "logo-link.png");
    for (const auto& given : {fifo, root / "logo-link.png"}) {
        SCOPED_TRACE(given);
        EXPECT_EQ(runBounded(arguments(given), intoFiles(), 30s), 1);
        EXPECT_EQ(err(), "quorlin-batch: logo '" + given.string() + "': Unreadable image (not a regular file)\n");
        EXPECT_TRUE(std::filesystem::is_empty(destination));
    }
}

// A closed terminal or session (SIGHUP) stops the run after the photo in hand, like SIGTERM: the
// sheet and the summary are still written.
TEST_F(QuorlinBatchHostileTest, SighupStopsAfterThePhotoInHand) {
    for (int i = 3; i < 40; ++i) writePhotoPng(photos / ("p" + std::to_string(i) + ".png"), 200, 150, i);
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    std::string err;
    Streams streams{[&](posix_spawn_file_actions_t& actions) {
                        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (scratch / "out").c_str(),
                                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
                        posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
                        posix_spawn_file_actions_addclose(&actions, errPipe[0]);
                    },
                    [&](pid_t pid) {
                        close(errPipe[1]);
                        char buffer[4096];
                        bool signalled = false;
                        while (true) {
                            const auto got = read(errPipe[0], buffer, sizeof buffer);
                            if (got <= 0) break;
                            err.append(buffer, static_cast<std::size_t>(got));
                            if (!signalled && err.find('\n') != std::string::npos) {
                                kill(pid, SIGHUP);
                                signalled = true;
                            }
                        }
                        close(errPipe[0]);
                    }};
    EXPECT_EQ(runBounded(arguments(logo), streams), 3) << err;
    const auto output = finishedOutput();
    EXPECT_NE(readBytes(output / "Processing_summary.txt").find("Stopped: Stopped. Completed photos were kept."),
              std::string::npos);
    EXPECT_NE(err.find("Stopping after the current photo"), std::string::npos) << err;
}

// Progress into a pipe whose reader has gone just stops showing: the run completes and still
// delivers its folder's path.
TEST_F(QuorlinBatchHostileTest, AClosedProgressStreamDoesNotEndTheRun) {
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    close(errPipe[0]);  // nobody will read
    Streams streams{[&](posix_spawn_file_actions_t& actions) {
                        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (scratch / "out").c_str(),
                                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
                        posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
                    },
                    [&](pid_t) { close(errPipe[1]); }};
    EXPECT_EQ(runBounded(arguments(logo), streams), 0);
    const auto output = finishedOutput();
    EXPECT_EQ(out(), output.string() + "\n");
}

// An output path that cannot be delivered (stdout full) is an error, and says so on stderr; the
// finished folder stays. (A stdout closed at start is taken by /dev/null and reported the same
// way; not run here, since a sanitizer runtime may take descriptor 1 before main.)
TEST_F(QuorlinBatchHostileTest, AnUndeliveredOutputPathIsAnError) {
    struct Case {
        const char* name;
        std::function<void(posix_spawn_file_actions_t&)> stdoutAction;
        std::string cause;
    };
    const std::vector<Case> cases{
        {"full", [](posix_spawn_file_actions_t& actions) {
             posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
         }, "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(destination);
        std::filesystem::create_directories(destination);
        Streams streams{[&](posix_spawn_file_actions_t& actions) {
                            c.stdoutAction(actions);
                            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (scratch / "err").c_str(),
                                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
                        },
                        {}};
        EXPECT_EQ(runBounded(arguments(logo), streams), 1);
        const auto output = finishedOutput();
        const auto lines = err();
        EXPECT_NE(lines.find("quorlin-batch: the output folder '" + output.string() +
                             "' is complete, but its path could not be written to standard output: " + c.cause),
                  std::string::npos)
            << lines;
    }
}

// Under a tight address-space limit (ulimit -v 150 MB) the run ends with a status, never on a
// signal. With an arena per thread, malloc's reservations used up such a limit, and fontconfig
// crashed loading its configuration or GLib aborted starting pango's font thread, in about one
// run of four; hence the many runs.
TEST_F(QuorlinBatchHostileTest, ATightAddressSpaceLimitNeverEndsTheRunOnASignal) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory cannot be reserved under an address-space limit";
#endif
    if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit";
    const std::vector<std::string> limited{"/usr/bin/prlimit", "--as=" + std::to_string(150 << 20)};
    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE(run);
        std::filesystem::remove_all(destination);
        std::filesystem::create_directories(destination);
        const int status = runBounded(arguments(logo), intoFiles(), 60s, limited);
        EXPECT_TRUE(status == 0 || status == 1 || status == 3) << "status " << status << "\n" << err();
        if (status == 0 || status == 3) finishedOutput();
        if (HasFailure()) break;
    }
}

// Whether the batch can be run as nobody here (root, setpriv, and every folder up to the program
// searchable by others); the reason when not.
std::optional<std::string> nobodyCannotRun(const std::filesystem::path& binary) {
    if (geteuid() != 0 || !std::filesystem::exists("/usr/bin/setpriv")) {
        return "needs root and setpriv to run the batch as nobody";
    }
    for (auto folder = binary.parent_path(); folder != folder.root_path(); folder = folder.parent_path()) {
        if ((std::filesystem::status(folder).permissions() & std::filesystem::perms::others_exec) ==
            std::filesystem::perms::none) {
            return "nobody cannot reach " + folder.string();
        }
    }
    return std::nullopt;
}

const std::vector<std::string> asNobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

// A photo that the user running the batch cannot read fails on its own row, and the command line
// says why beside the row's text.
TEST_F(QuorlinBatchHostileTest, APhotoTheUserCannotReadFailsAloneAndStandardErrorSaysWhy) {
    if (const auto reason = nobodyCannotRun(program)) GTEST_SKIP() << *reason;
    writePhotoPng(photos / "locked.png");
    std::filesystem::permissions(root.path(), std::filesystem::perms::all);
    std::filesystem::permissions(destination, std::filesystem::perms::all);
    std::filesystem::permissions(scratch, std::filesystem::perms::all);
    std::filesystem::permissions(photos / "locked.png", std::filesystem::perms::none);
    EXPECT_EQ(runBounded(arguments(logo), intoFiles(), 60s, asNobody), 3);
    EXPECT_NE(err().find("quorlin-batch: photo 'locked.png': Unreadable image (Permission denied)\n"),
              std::string::npos)
        << err();
    const auto output = finishedOutput();
    EXPECT_NE(readBytes(output / "QC_report.csv").find("\"Unreadable image\""), std::string::npos);
}

// A subfolder that the user running the batch cannot list would hide its photos: the run ends
// before anything is written, naming it. Needs root, to run the batch as another user.
TEST_F(QuorlinBatchHostileTest, AnUnlistableSubfolderEndsTheRunForAnUnprivilegedUser) {
    if (const auto reason = nobodyCannotRun(program)) GTEST_SKIP() << *reason;
    const auto locked = photos / "locked";
    writePhotoPng(locked / "hidden.png");
    std::filesystem::permissions(root.path(), std::filesystem::perms::all);
    std::filesystem::permissions(destination, std::filesystem::perms::all);
    std::filesystem::permissions(scratch, std::filesystem::perms::all);
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    EXPECT_EQ(runBounded(arguments(logo), intoFiles(), 60s, asNobody), 1);
    EXPECT_EQ(err(), "quorlin-batch: Permission denied: " + locked.string() + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(destination));
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace quorlin::test_support
