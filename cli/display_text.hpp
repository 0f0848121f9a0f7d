// Making any text, and paths, safe to show on one terminal line.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quorlin::cli {

// `text` made safe to show on one terminal line: valid UTF-8 is kept as it is, except that a
// backslash becomes "\\", the C0 controls and DEL become "\n", "\r", "\t" or "\xNN" (lower-case
// hex), the C1 controls become "\u0080" to "\u009f", and each byte that is not part of a valid
// UTF-8 sequence becomes "\xNN" (NN of 80 or more, so never confused with a control). The result
// holds no control character and no invalid UTF-8, and different texts never give the same result.
std::string displayText(std::string_view text);

// A path as error lines name it: shown as displayText shows it, between single quotes.
std::string quotedPath(const std::filesystem::path& path);

// The error line for an output folder whose path could not be written to stdout (system error
// `errorNumber`): the folder is complete, but whoever reads stdout did not learn where it is.
std::string outputPathUndelivered(int errorNumber, const std::filesystem::path& output);

}  // namespace quorlin::cli
