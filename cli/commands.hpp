// The two things quorlin-batch does, each returning the process's exit status.
#pragma once

#include "cli/options.hpp"

namespace quorlin::cli {

inline constexpr int exitPassed = 0;      // every photo passed
inline constexpr int exitError = 1;       // the run or merge ended with an error
inline constexpr int exitUsage = 2;       // the command line was not understood
inline constexpr int exitIncomplete = 3;  // some photo failed, or a run was stopped

// Runs the batch on a BatchService, with progress on stderr and the output folder's path on stdout.
// The first SIGINT, SIGTERM or SIGHUP stops the run after the photo in hand; a second one ends the
// process at once (TerminationWatcher).
// `outputClosed`: stdout was closed when the program started (it now leads to /dev/null), so the
// path cannot be delivered, which is an error.
int runCommand(const RunOptions& options, bool outputClosed = false);

// Merges the shard folders, printing the merged folder's path on stdout; a refusal or error is one
// line on stderr.
int mergeCommand(const MergeOptions& options, bool outputClosed = false);

// Opens /dev/null on whichever of the descriptors 0, 1 and 2 is closed, so that no file the run
// opens later takes its number (progress and the output path would otherwise be written into it).
// True when stdout was one of them.
bool reserveStandardStreams();

}  // namespace quorlin::cli
