#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "batch/batch_run.hpp"
#include "cli/display_text.hpp"
#include "cli/options.hpp"

namespace {

using namespace quorlin;

constexpr int exitPassed = 0;
constexpr int exitError = 1;
constexpr int exitUsage = 2;
constexpr int exitIncomplete = 3;

// The signal that tells the signal watcher that the batch has ended.
constexpr int batchEndedSignal = SIGUSR1;

// One whole line in a single write, so that lines from the batch and the signal watcher never mix.
void writeLine(int fd, std::string line) {
    line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
        const auto written = ::write(fd, rest.data(), rest.size());
        if (written <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

int runCommand(const cli::RunOptions& options) {
    // Blocked in every thread; the watcher takes the signals synchronously with sigwait, so no
    // handler ever runs.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, batchEndedSignal);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::expected<BatchResult, BatchError> outcome = std::unexpected(BatchError{Failure("")});
    std::jthread batch([&](std::stop_token stop) {
        // A file name may hold line feeds, escape sequences or bytes that are not UTF-8; shown
        // escaped, each photo stays one readable line.
        const auto progress = [](std::int64_t handled, std::int64_t total, const std::string& name) {
            writeLine(STDERR_FILENO, std::to_string(handled) + " of " + std::to_string(total) + " \u00B7 " +
                                         cli::displayText(name));
        };
        outcome = runBatch(options.folder, options.logo, options.destination, options.settings, progress, stop);
    });

    std::thread watcher([&signals, source = batch.get_stop_source()]() mutable {
        bool stopping = false;
        while (true) {
            int received = 0;
            if (sigwait(&signals, &received) != 0) continue;
            if (received == batchEndedSignal) return;
            if (stopping) std::_Exit(128 + received);
            stopping = true;
            source.request_stop();
            writeLine(STDERR_FILENO, "Stopping after the current photo\u2026");
        }
    });

    batch.join();
    pthread_kill(watcher.native_handle(), batchEndedSignal);
    watcher.join();

    if (!outcome) {
        // A file-system error's text may quote a path, as hostile as a file name.
        writeLine(STDERR_FILENO, cli::displayText(outcome.error().description()));
        return exitError;
    }
    // The output folder's path exactly as it is, for scripts, even when it holds a line feed: it
    // is the whole of stdout but the final line feed.
    writeLine(STDOUT_FILENO, outcome->output.string());
    if (outcome->stopReason) {
        writeLine(STDERR_FILENO, *outcome->stopReason);
        return exitIncomplete;
    }
    writeLine(STDERR_FILENO, "Exported " + std::to_string(outcome->success) + " of " +
                                 std::to_string(outcome->total) + " photos.");
    return outcome->success == outcome->total ? exitPassed : exitIncomplete;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto command = cli::parseArguments(arguments);
    if (!command) {
        writeLine(STDERR_FILENO, "quorlin-batch: " + command.error());
        std::fputs(cli::usageText().c_str(), stderr);
        return exitUsage;
    }
    if (std::holds_alternative<cli::ShowHelp>(*command)) {
        std::fputs(cli::usageText().c_str(), stdout);
        return exitPassed;
    }
    if (std::holds_alternative<cli::ShowVersion>(*command)) {
        std::printf("quorlin-batch %s\n", QUORLIN_VERSION);
        return exitPassed;
    }
    return runCommand(std::get<cli::RunOptions>(*command));
}
