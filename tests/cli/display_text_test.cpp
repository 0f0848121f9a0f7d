/*
 * Checks how displayText makes arbitrary bytes printable. One table pins the exact output for
 * valid UTF-8, control characters, backslashes and malformed sequences; a second test requires
 * that names which could be confused still come out different.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/display_text.hpp"

namespace quorlin::cli {
namespace {

TEST(DisplayText, EscapesControlsBackslashesAndInvalidBytesOnly) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases{
        {"plain ASCII", "IMG_0001.jpg", "IMG_0001.jpg"},
        {"empty", "", ""},
        {"UTF-8 of two, three and four bytes", "caf\u00e9 \u00b7 \u65e5\u672c \U0001F600.png",
         "caf\u00e9 \u00b7 \u65e5\u672c \U0001F600.png"},
        {"highest code points of each length", "\u07ff\uffff\U0010FFFF", "\u07ff\uffff\U0010FFFF"},
        {"line feed, return and tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
        {"escape sequence", "x\x1b[31mred", "x\\x1b[31mred"},
        {"NUL, other C0 and DEL", std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f"},
        {"backslash", "a\\nb\\", "a\\\\nb\\\\"},
        {"C1 controls", "\u0080\u0085\u009b\u009f\u00a0", "\\u0080\\u0085\\u009b\\u009f\u00a0"},
        {"lone continuation and invalid leads", "\x80\xbf\xc0\xc1\xf5\xff", "\\x80\\xbf\\xc0\\xc1\\xf5\\xff"},
        {"overlong forms", "\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf",
         "\\xc0\\xaf\\xe0\\x80\\xaf\\xf0\\x80\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"sequences cut short, mid-text and at the end", "\xe6\x97.\xf0\x9f\x98", "\\xe6\\x97.\\xf0\\x9f\\x98"},
        {"lead followed by ASCII", "\xc3(", "\\xc3("},
        {"Latin-1 name", "\xe9t\xe9", "\\xe9t\\xe9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size copy, so that reading past the end shows under the sanitizers.
        const std::vector<char> bytes(c.text.begin(), c.text.end());
        // The bytes have no terminating NUL, so the size must be passed along.
        EXPECT_EQ(displayText(std::string_view(bytes.data(), bytes.size())), c.shown);
    }
}

TEST(DisplayText, DifferentNamesStayDifferent) {
    // Names that would look alike if escapes were not themselves escaped, or bytes and code
    // points shared one form.
    const std::vector<std::string> names{"a\nb", "a\\nb", "a\\\nb", "\x1b", "\\x1b", "\xc2\x85", "\\u0085", "\x85",
                                         "\\x85"};
    std::vector<std::string> shown;
    for (const auto& name : names) shown.push_back(displayText(name));
    // Starting j after i compares each pair once, 36 pairs for the nine names.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        for (std::size_t j = i + 1; j < shown.size(); ++j) EXPECT_NE(shown[i], shown[j]) << i << " " << j;
    }
}

}  // namespace
}  // namespace quorlin::cli
