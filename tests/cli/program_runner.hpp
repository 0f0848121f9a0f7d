#pragma once

// Runs the quorlin-batch program of this build as a child process.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "batch/photo_files.hpp"

extern char** environ;

namespace quorlin::test_support {

inline const std::string program = std::string(QUORLIN_BIN_DIR) + "/quorlin-batch";

struct Outcome {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

inline int exitStatusOf(int waited) {
    if (WIFEXITED(waited)) return WEXITSTATUS(waited);
    if (WIFSIGNALED(waited)) return 128 + WTERMSIG(waited);
    return -1;
}

inline std::vector<char*> argumentVector(std::vector<std::string>& arguments) {
    std::vector<char*> pointers{const_cast<char*>(program.c_str())};
    for (auto& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The environment of the child: ours, with the leak checker of sanitizer builds told not to print
// its list of suppressions, which would otherwise follow the program's own last line on stderr.
inline std::vector<char*> childEnvironment() {
    static std::string lsan = [] {
        const char* given = std::getenv("LSAN_OPTIONS");
        return std::string("LSAN_OPTIONS=") + (given != nullptr ? std::string(given) + ":" : "") + "print_suppressions=0";
    }();
    std::vector<char*> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (!std::string_view(*variable).starts_with("LSAN_OPTIONS=")) variables.push_back(*variable);
    }
    variables.push_back(lsan.data());
    variables.push_back(nullptr);
    return variables;
}

// Runs quorlin-batch to its end with stdout and stderr captured in files, in `workingFolder` when
// one is given.
inline Outcome runProgram(std::vector<std::string> arguments, const std::filesystem::path& scratch,
                          const std::filesystem::path& workingFolder = {}) {
    const auto outFile = scratch / "stdout.txt";
    const auto errFile = scratch / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    auto pointers = argumentVector(arguments);
    pid_t pid = 0;
    Outcome outcome;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, pointers.data(), childEnvironment().data()) == 0) {
        int waited = 0;
        waitpid(pid, &waited, 0);
        outcome.status = exitStatusOf(waited);
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.out = readBytes(outFile);
    outcome.err = readBytes(errFile);
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
    return outcome;
}

// A photos folder, a logo, a destination and a scratch folder for the program's captured output,
// all inside a fresh temporary folder.
class QuorlinBatchTest : public ::testing::Test {
protected:
    TempFolder root;
    std::filesystem::path photos = root / "photos";
    std::filesystem::path logo = root / "logo.png";
    std::filesystem::path destination = root / "out";
    std::filesystem::path scratch = root / "scratch";

    void SetUp() override {
        std::filesystem::create_directories(photos);
        std::filesystem::create_directories(destination);
        std::filesystem::create_directories(scratch);
        writeLogoPng(logo);
    }

    Outcome run(std::vector<std::string> arguments) { return runProgram(std::move(arguments), scratch); }
};

}  // namespace quorlin::test_support
