#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "cli/options.hpp"
#include "cli/progress_display.hpp"

namespace {

// Under an address-space limit (ulimit -v), one malloc arena for every thread. Each further arena
// reserves 64 MB of address space, so that with a few threads a limit of 150 MB is used up by
// reservations: fontconfig then crashes on an allocation that fails while it loads its
// configuration, and GLib aborts when pango cannot start its font thread.
void shareOneArenaUnderAnAddressSpaceLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) ::mallopt(M_ARENA_MAX, 1);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorlin::cli;
    shareOneArenaUnderAnAddressSpaceLimit();
    // A progress or output stream whose reader has gone makes its writes fail (EPIPE) instead of
    // ending the process: the run goes on, and a path that could not be delivered is reported.
    std::signal(SIGPIPE, SIG_IGN);
    const bool outputClosed = reserveStandardStreams();
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto command = parseArguments(arguments);
    if (!command) {
        // The message and a pointer to the help, not the help itself: the mistake stays in sight.
        writeLine(STDERR_FILENO, "quorlin-batch: " + command.error());
        writeLine(STDERR_FILENO, tryHelpLine);
        return exitUsage;
    }
    if (std::holds_alternative<ShowHelp>(*command)) {
        std::fputs(usageText().c_str(), stdout);
        return exitPassed;
    }
    if (std::holds_alternative<ShowVersion>(*command)) {
        std::printf("quorlin-batch %s\n", QUORLIN_VERSION);
        return exitPassed;
    }
    if (const auto* merge = std::get_if<MergeOptions>(&*command)) return mergeCommand(*merge, outputClosed);
    return runCommand(std::get<RunOptions>(*command), outputClosed);
}
