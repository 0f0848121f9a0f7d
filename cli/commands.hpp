// The two things quorlin-batch does, each returning the process's exit status.
#pragma once

#include "cli/options.hpp"

namespace quorlin::cli {

inline constexpr int exitPassed = 0;      // every photo passed
inline constexpr int exitError = 1;       // the run or merge ended with an error
inline constexpr int exitUsage = 2;       // the command line was not understood
inline constexpr int exitIncomplete = 3;  // some photo failed, or a run was stopped

// Runs the batch, with progress on stderr and the output folder's path on stdout. The first SIGINT
// or SIGTERM stops the run after the photo in hand; a second one ends the process at once.
int runCommand(const RunOptions& options);

// Merges the shard folders, printing the merged folder's path on stdout; a refusal or error is one
// line on stderr.
int mergeCommand(const MergeOptions& options);

}  // namespace quorlin::cli
