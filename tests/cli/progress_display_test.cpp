/*
 * Checks the text of the progress line: its durations, the shortening of names to a column count,
 * and the whole line at many terminal widths. Widths are measured in terminal columns, not bytes,
 * so the tests rely on displayWidth, which is itself checked on wide and combining characters.
 * Colour sequences are stripped before a line is measured or searched in the width sweep.
 */
#include "cli/progress_display.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorlin::cli {
namespace {

// The text without its colour sequences (ESC [ parameters m).
std::string withoutColour(std::string text) {
    // The search resumes at the same position, because erasing moves the following text there.
    // Each sequence must be complete up to its "m".
    for (auto at = text.find("\x1b["); at != std::string::npos; at = text.find("\x1b[", at)) {
        const auto end = text.find('m', at);
        text.erase(at, end - at + 1);
    }
    return text;
}

TEST(DurationText, MinutesAndSecondsThenHours) {
    // Hours appear from 3600 seconds on, and minutes then take two digits: 36061 is 10 hours, 1
    // minute and 1 second. Negative input counts as zero.
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {0, "0:00"}, {7, "0:07"}, {59, "0:59"}, {60, "1:00"}, {3599, "59:59"},
        {3600, "1:00:00"}, {36061, "10:01:01"}, {-5, "0:00"},
    };
    for (const auto& [seconds, text] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(durationText(seconds), text);
    }
}

TEST(CutToWidth, TakesOutTheMiddleAndNeverSplitsAWideCharacter) {
    struct Case {
        std::string text;
        std::size_t width;
        std::string cut;
    };
    // The ellipsis takes one column and the start gets the odd one: width 2 leaves "a" and the
    // ellipsis. In width 6, the six wide characters have 3 columns for the start and 2 for the
    // end, so one fits on each side and a column stays unused.
    const std::vector<Case> cases{
        {"IMG_0001.jpg", 12, "IMG_0001.jpg"},
        {"IMG_0001.jpg", 11, "IMG_0\u20261.jpg"},
        {"abcdefghij", 5, "ab\u2026ij"},
        {"abcdefghij", 2, "a\u2026"},
        {"abcdefghij", 1, "\u2026"},
        {"abcdefghij", 0, ""},
        {"\u5199\u771F\u5199\u771F\u5199\u771F.jpg", 9, "\u5199\u771F\u2026.jpg"},
        {"\u5199\u771F\u5199\u771F\u5199\u771F", 6, "\u5199\u2026\u771F"},
        {"cafe\u0301-cafe\u0301-cafe\u0301.png", 9, "cafe\u0301\u2026.png"},
        {"a\\x1bb\\\\c.png", 40, "a\\x1bb\\\\c.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.width));
        const auto cut = cutToWidth(c.text, c.width);
        EXPECT_EQ(cut, c.cut);
        // Less is allowed, as a wide character may not fit the last free column.
        EXPECT_LE(displayWidth(cut), c.width);
    }
    EXPECT_EQ(displayWidth("\u5199\u771F"), 4u);
    EXPECT_EQ(displayWidth("cafe\u0301"), 4u);
    EXPECT_EQ(displayWidth("\u00B7 \u2588\u2591"), 4u);
}

TEST(ProgressLine, ShowsBarCountNameAndTimesAndNeverWraps) {
    // 3 of 12 fills 5 of the 20 bar cells. Three photos in 12 seconds is 4 seconds each, so the 9
    // left take 36.
    const ProgressState state{3, 12, "IMG_0003.jpg", 12};
    EXPECT_EQ(progressLine(state, 100, false),
              "[\u2588\u2588\u2588\u2588\u2588\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591"
              "\u2591\u2591\u2591] 3 of 12 \u00B7 IMG_0003.jpg \u00B7 0:12 elapsed, about 0:36 left");
    // Only the filled cells are coloured.
    EXPECT_EQ(progressLine(state, 100, true),
              "[\x1b[36m\u2588\u2588\u2588\u2588\u2588\x1b[0m\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591\u2591"
              "\u2591\u2591\u2591\u2591\u2591\u2591] 3 of 12 \u00B7 IMG_0003.jpg \u00B7 0:12 elapsed, about 0:36 left");
    // The estimate is the pace so far, rounded; the last photo has none.
    EXPECT_TRUE(progressLine({2, 3, "a", 5}, 100, false).ends_with("0:05 elapsed, about 0:03 left"));
    EXPECT_TRUE(progressLine({12, 12, "a", 3725}, 100, false).ends_with("\u00B7 a \u00B7 1:02:05 elapsed"));
    std::string fullBar = "[";
    for (int i = 0; i < 20; ++i) fullBar += "\u2588";
    EXPECT_TRUE(progressLine({12, 12, "a", 0}, 100, false).starts_with(fullBar + "] 12 of 12"));

    const std::string longName = "a-very-long-file-name-from-a-camera-that-names-things-verbosely_0042.jpeg";
    const ProgressState late{42, 1000, longName, 125};
    // Measured at 1000 columns, where nothing needs cutting.
    const auto fullWidth = displayWidth(withoutColour(progressLine(late, 1000, true)));
    for (std::size_t columns = 2; columns <= fullWidth + 2; ++columns) {
        SCOPED_TRACE(columns);
        const auto shown = withoutColour(progressLine(late, columns, true));
        // One column always stays free, so the widest line allowed in 80 columns is 79.
        EXPECT_LE(displayWidth(shown), columns - 1);
        if (columns >= 20) {
            EXPECT_NE(shown.find("42 of 1000"), std::string::npos) << shown;
        }
        // At exactly fullWidth columns the line is already one column short, so the name must be
        // cut.
        if (columns > fullWidth) {
            EXPECT_NE(shown.find(longName), std::string::npos) << shown;
        } else if (columns >= 40) {
            // Cut in the middle: the start and the end of the name stay.
            const auto cut = shown.find("\u2026");
            EXPECT_NE(cut, std::string::npos) << shown;
            EXPECT_LT(shown.find("\u00B7 a-very"), cut) << shown;
            EXPECT_NE(shown.find(".jpeg", cut), std::string::npos) << shown;
        }
        // The bar gives up its room first, then the times.
        const bool bar = shown.starts_with("[");
        const bool times = shown.find("elapsed") != std::string::npos;
        // A bar without times would mean the parts were dropped in the wrong order. Between 60 and
        // 89 columns the bar may be present or absent.
        if (bar) {
            EXPECT_TRUE(times) << shown;
        }
        if (columns >= 90) {
            EXPECT_TRUE(bar) << shown;
        }
        if (columns >= 60) {
            EXPECT_TRUE(times) << shown;
        }
    }
}

}  // namespace
}  // namespace quorlin::cli
