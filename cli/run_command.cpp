#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <stop_token>
#include <string>

#include "batch/batch_run.hpp"
#include "batch/batch_service.hpp"
#include "batch/file_system.hpp"
#include "batch/termination_signals.hpp"
#include "cli/commands.hpp"
#include "cli/display_text.hpp"
#include "cli/progress_display.hpp"

namespace quorlin::cli {

namespace {

// The error as one line: the engine's text, after the file it concerns when the text alone does
// not say which. A file-system error's text quotes its path, as hostile as a file name, so the
// whole line is escaped.
std::string errorLine(const BatchError& error, const RunOptions& options) {
    std::string subject;
    switch (error.subject) {
    case ErrorSubject::logo:
        subject = "logo " + quotedPath(options.logo) + ": ";
        break;
    case ErrorSubject::photosFolder:
        subject = quotedPath(options.folder) + ": ";
        break;
    case ErrorSubject::destination:
        subject = quotedPath(options.destination) + ": ";
        break;
    case ErrorSubject::none:
        break;
    }
    return "quorlin-batch: " + subject + displayText(error.explained());
}

// The line for a FAILED photo whose failure the system explained further than its row does.
std::string failedPhotoLine(const FailedPhoto& failed) {
    return "quorlin-batch: photo " + quotedPath(failed.relative) + ": " +
           displayText(failed.text + " (" + failed.cause + ")");
}

}  // namespace

bool reserveStandardStreams() {
    bool outputClosed = false;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == STDOUT_FILENO) outputClosed = true;
        // The lowest free number is `fd` itself, the lower ones being open already.
        const auto& files = systemFileOperations();
        const auto opened = files.open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        if (opened && *opened != fd) (void)files.close(*opened);
    }
    return outputClosed;
}

int runCommand(const RunOptions& options, bool outputClosed) {
    // Before any thread exists: the termination signals then reach the watcher below and nothing else.
    blockTerminationSignals();
    auto display = ProgressDisplay::forStandardError(options.quiet);
    std::expected<BatchResult, BatchError> outcome = std::unexpected(BatchError{Failure("")});
    const BatchRequest request{options.folder, options.logo, options.destination, options.settings, options.shard};
    // The stop request of the watcher below; the batch watches it wherever it runs.
    std::stop_source stopping;
    const BatchService::Job batch = [&](std::stop_token) {
        const auto progress = [&display](std::int64_t handled, std::int64_t total, const std::string& name) {
            display.photoDone(handled, total, name);
        };
        outcome = runBatch(request, progress, stopping.get_token());
    };

    const TerminationWatcher termination([&] {
        stopping.request_stop();
        display.notice("Stopping after the current photo\u2026");
    });
    if (!termination.watching()) unblockTerminationSignals();
    BatchService service;
    if (!service.start(batch)) batch(stopping.get_token());
    service.joinAll();

    if (!outcome) {
        display.error(errorLine(outcome.error(), options));
        return exitError;
    }
    // The report holds every FAILED row; what the system said beyond a row's text is told here.
    for (const auto& failed : outcome->failures) {
        if (!failed.cause.empty()) display.notice(failedPhotoLine(failed));
    }
    // The output folder's path exactly as it is, for scripts, even when it holds a line feed: it
    // is the whole of stdout but the final line feed.
    display.endLine();
    if (outputClosed || !writeLine(STDOUT_FILENO, outcome->output.string())) {
        if (outputClosed) errno = EBADF;
        // The files stay; but whoever reads stdout did not learn where they are.
        display.error(outputPathUndelivered(errno, outcome->output));
        return exitError;
    }
    if (outcome->stopReason) {
        display.finish(*outcome->stopReason, Tone::warning);
        return exitIncomplete;
    }
    const bool passed = outcome->successful == outcome->total;
    display.finish("Exported " + std::to_string(outcome->successful) + " of " + std::to_string(outcome->total) + " photos.",
                   passed ? Tone::good : Tone::warning);
    return passed ? exitPassed : exitIncomplete;
}

}  // namespace quorlin::cli
