// quorlin-batch's command line: its help text, the parsed command and the option value parsers.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "batch/shard.hpp"
#include "watermark/watermark_settings.hpp"

namespace quorlin::cli {

// The whole help text of quorlin-batch, ending with a line feed.
std::string usageText();

// The line that follows a usage error's message, pointing to the help.
inline constexpr std::string_view tryHelpLine = "Try 'quorlin-batch --help'.";

// A batch to run, as the command line asks for it.
struct RunOptions {
    std::filesystem::path folder;
    std::filesystem::path logo;
    std::filesystem::path destination;  // the folder's parent unless given
    WatermarkSettings settings{Position::bottomRight, 14.0, 100.0};
    std::optional<Shard> shard;
    bool quiet = false;  // errors only: no progress, no closing status
};

// The shard folders to merge ("quorlin-batch merge FOLDER...").
struct MergeOptions {
    std::vector<std::filesystem::path> folders;
    bool quiet = false;
};

struct ShowHelp {};
struct ShowVersion {};

// What the command line asks for.
using Command = std::variant<RunOptions, MergeOptions, ShowHelp, ShowVersion>;

// Parses the arguments after the program name, the way GNU getopt_long does without reordering
// anything: a long option as "--opt value" or "--opt=value", abbreviated to any unambiguous
// prefix; a short one as "-f value" or "-fvalue", several flags in one ("-qf DIR"); options and
// arguments in any order; "--" ends the options. A first argument "merge" asks for a merge, whose
// other arguments are the shard folders. --help and --version answer at once, whatever follows.
// Fails with a one-line message for a missing required option or folder, an unknown, ambiguous or
// misplaced option, a missing or unexpected value, a stray argument, or a value out of range.
std::expected<Command, std::string> parseArguments(std::span<const std::string_view> arguments);

// A position from its option name ("bottom-right") or its display label ("Bottom right").
std::optional<Position> parsePosition(std::string_view text);

// A finite number spelled out whole (no trailing characters), or nothing.
std::optional<double> parseNumber(std::string_view text);

// A valid shard spelled "K/N" in decimal (0 <= K < N), or nothing.
std::optional<Shard> parseShard(std::string_view text);

}  // namespace quorlin::cli
