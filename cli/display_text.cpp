/*
 * Rewrites arbitrary bytes so that they fit on one terminal line, and words the messages that name
 * paths. displayText walks its input from the front: sequenceLength judges the next bytes, and the
 * loop then copies the whole sequence, escapes it, or escapes a single bad byte and tries again
 * from the one after. The path functions send their paths through it, so a newline in a folder
 * name cannot break an error line. Nothing is kept between calls.
 */
#include "cli/display_text.hpp"

#include <cstdint>
#include <system_error>

namespace quorlin::cli {

namespace {

constexpr std::string_view hexDigits = "0123456789abcdef";

// Writes the lowest `digits` hex digits of `value`, highest first: 0x9b with 4 digits gives 009b.
void appendHex(std::string& out, std::string_view prefix, unsigned value, int digits) {
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(hexDigits[value >> shift & 15]);
}

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0 when its first byte
// does not begin one. Overlong forms, surrogates and values beyond U+10FFFF are not well formed.
std::size_t sequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    // `text` must not be empty, since this byte is read before the size is checked.
    const auto lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // The range allowed for the second byte. Four lead bytes narrow it: e0 and f0 to shut out
    // overlong forms, ed surrogates, and f4 values above U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    // The size is tested first, so a sequence cut off by the end of the text is never read past
    // it.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
    }
    return length;
}

}  // namespace

std::string displayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto first = static_cast<std::uint8_t>(text.front());
        const auto length = sequenceLength(text);
        if (length == 0) {
            appendHex(out, "\\x", first, 2);
            // Only one byte goes, so valid text right after a stray byte is still shown as it is.
            text.remove_prefix(1);
            continue;
        }
        // Without this, a backslash followed by "n" in the text would look the same as an escaped
        // newline.
        if (first == '\\') {
            out += "\\\\";
        } else if (first == '\n') {
            out += "\\n";
        } else if (first == '\r') {
            out += "\\r";
        } else if (first == '\t') {
            out += "\\t";
        } else if (first < 0x20 || first == 0x7f) {
            appendHex(out, "\\x", first, 2);
        } else if (first == 0xc2 && static_cast<std::uint8_t>(text[1]) < 0xa0) {
            // U+0080 to U+009F, the C1 controls (terminals act on some of them, such as CSI).
            appendHex(out, "\\u", 0x80u + (static_cast<std::uint8_t>(text[1]) & 0x3fu), 4);
        } else {
            out += text.substr(0, length);
        }
        text.remove_prefix(length);
    }
    return out;
}

std::string quotedPath(const std::filesystem::path& path) {
    std::string quoted(1, '\'');
    quoted += displayText(path.string());
    quoted += '\'';
    return quoted;
}

std::string outputPathUndelivered(int errorNumber, const std::filesystem::path& output) {
    std::string line = "quorlin-batch: the output folder ";
    line += quotedPath(output);
    line += " is complete, but its path could not be written to standard output: ";
    line += std::generic_category().message(errorNumber);
    return line;
}

}  // namespace quorlin::cli
