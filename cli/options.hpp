#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "watermark/watermark_settings.hpp"

namespace quorlin::cli {

// The usage text of quorlin-batch, ending with a line feed.
std::string usageText();

// A batch to run, as the command line asks for it.
struct RunOptions {
    std::filesystem::path folder;
    std::filesystem::path logo;
    std::filesystem::path destination;  // the folder's parent unless given
    WatermarkSettings settings{Position::bottomRight, 14.0, 100.0};
};

struct ShowHelp {};
struct ShowVersion {};

// What the command line asks for.
using Command = std::variant<RunOptions, ShowHelp, ShowVersion>;

// Parses the arguments after the program name. "--opt value" and "--opt=value" are both accepted
// and "--" ends the options. Fails with a one-line message for a missing required option, an
// unknown option, a missing value, a stray argument, or a value out of range.
std::expected<Command, std::string> parseArguments(std::span<const std::string_view> arguments);

// A position from its option name ("bottom-right") or its display label ("Bottom right").
std::optional<Position> parsePosition(std::string_view text);

// A finite number spelled out whole (no trailing characters), or nothing.
std::optional<double> parseNumber(std::string_view text);

}  // namespace quorlin::cli
