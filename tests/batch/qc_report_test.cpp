/*
 * Fixes the exact text of a batch run's CSV report and of its plain-text summary. Report tests go
 * in both directions: rows are written from facts or from ready-made fields, and the reader must
 * return the same fields or reject the whole text. Summary tests start from one completed run,
 * change a few facts and compare either the full text or its variable lines. Most expectations are
 * literal, so a change of wording, quoting or column order has to be made here as well.
 */
#include "batch/qc_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quorlin {
namespace {

TEST(ReportHeader, IsTheFixedFifteenColumnLine) {
    const std::string expected =
        "source,output,status,source_width,source_height,output_width,output_height,exif_orientation,"
        "logo_x,logo_y,logo_width,logo_height,pixels_outside_logo_match,saved_png_pixels_match,error\n";
    EXPECT_EQ(reportHeader, expected);
    // The size includes the closing line feed, so a row can be appended directly after the header.
    EXPECT_EQ(reportHeader.size(), 184u);
    EXPECT_EQ(toolVersion, "4.1");
}

TEST(Csv, QuotesEveryFieldAndDoublesQuotesOnly) {
    struct Case {
        std::string text;
        std::string field;
    };
    // Only the quote character is changed; commas, line breaks, tabs and UTF-8 bytes pass through
    // as they are. The lengths 10 and 12 are given explicitly because a string built from the bare
    // literal would end at the embedded zero byte.
    const std::vector<Case> cases{
        {"", "\"\""},
        {"a\"b", "\"a\"\"b\""},
        {"a,b", "\"a,b\""},
        {"\"", "\"\"\"\""},
        {"\"\"", "\"\"\"\"\"\""},
        {"line\nbreak\r\n", "\"line\nbreak\r\n\""},
        {"tab\tsemi;back\\slash", "\"tab\tsemi;back\\slash\""},
        {"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},
        {std::string("nul\0inside", 10), std::string("\"nul\0inside\"", 12)},
        {"  spaced  ", "\"  spaced  \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // An exact-size copy, so that a read past the end is caught by the sanitizers.
        const std::vector<char> input(c.text.begin(), c.text.end());
        EXPECT_EQ(csv(std::string_view(input.data(), input.size())), c.field);
    }
    // Three characters, plus one for the doubled quote and two for the enclosing quotes, make six.
    EXPECT_EQ(csv("a\"b").size(), 6u);
}

TEST(ReportRow, MatchesGoldenRows) {
    struct Case {
        const char* name;
        ReportRow row;
        std::string text;
    };
    // Whether the facts are present decides the status. With them the row says PASS, both checks
    // are true and the error is blank, even if an error text was supplied. Without them the row
    // says FAILED, the nine number columns are empty and both checks are false. Numbers are
    // written unchecked, so negative and 64-bit limit values appear in full.
    const std::vector<Case> cases{
        {"rotated pass",
         {"IMG_1.JPG", "Photos/IMG_1.JPG.png", PassFacts{640, 480, 480, 640, 6, Placement{406, 599, 67, 34}}, ""},
         "\"IMG_1.JPG\",\"Photos/IMG_1.JPG.png\",\"PASS\",\"640\",\"480\",\"480\",\"640\",\"6\",\"406\",\"599\","
         "\"67\",\"34\",\"true\",\"true\",\"\"\n"},
        {"cmyk failure",
         {"scans/s1.tif", "Photos/scans/s1.tif.png", std::nullopt, "RGB or grayscale image required; convert CMYK first"},
         "\"scans/s1.tif\",\"Photos/scans/s1.tif.png\",\"FAILED\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\","
         "\"false\",\"false\",\"RGB or grayscale image required; convert CMYK first\"\n"},
        {"quote in file name",
         {"say \"hi\".png", "Photos/say \"hi\".png.png", std::nullopt, "Unreadable image"},
         "\"say \"\"hi\"\".png\",\"Photos/say \"\"hi\"\".png.png\",\"FAILED\",\"\",\"\",\"\",\"\",\"\",\"\",\"\","
         "\"\",\"\",\"false\",\"false\",\"Unreadable image\"\n"},
        {"error with comma and quote",
         {"a.jpg", "Photos/a.jpg.png", std::nullopt, "File \"a.jpg.png\" exists, cannot move"},
         "\"a.jpg\",\"Photos/a.jpg.png\",\"FAILED\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"false\",\"false\","
         "\"File \"\"a.jpg.png\"\" exists, cannot move\"\n"},
        {"pass ignores a stray error text",
         {"b.png", "Photos/b.png.png", PassFacts{1, 2, 1, 2, 1, Placement{0, 0, 1, 1}}, "ignored"},
         "\"b.png\",\"Photos/b.png.png\",\"PASS\",\"1\",\"2\",\"1\",\"2\",\"1\",\"0\",\"0\",\"1\",\"1\",\"true\","
         "\"true\",\"\"\n"},
        {"extreme numbers",
         {"c.png", "Photos/c.png.png",
          PassFacts{std::numeric_limits<std::int64_t>::max(), 0, -1, std::numeric_limits<std::int64_t>::min(), 8,
                    Placement{-5, 12, 0, 1000000}},
          ""},
         "\"c.png\",\"Photos/c.png.png\",\"PASS\",\"9223372036854775807\",\"0\",\"-1\",\"-9223372036854775808\","
         "\"8\",\"-5\",\"12\",\"0\",\"1000000\",\"true\",\"true\",\"\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reportRowText(c.row), c.text);
    }
}

// The counts agree with each other: 11 successful and 1 failed make 12 processed, which equals the
// 12 found, so nothing is left unprocessed. No stop reason or scope line is set; tests that need
// one add it to their own copy.
SummaryFacts completedRun() {
    SummaryFacts facts;
    facts.found = 12;
    facts.processed = 12;
    facts.successful = 11;
    facts.failed = 1;
    facts.sourceFolder = "/home/ana/Pictures/Holiday";
    facts.logo = "/home/ana/link/logo.png";
    facts.settings = WatermarkSettings{Position::bottomRight, 14.0, 100.0};
    return facts;
}

TEST(Summary, CompletedRunIsTheGoldenText) {
    const std::string expected =
        "Quorlin Watermark Tool 4.1\n"
        "Found: 12\n"
        "Processed: 12\n"
        "Successful: 11\n"
        "Failed: 1\n"
        "Unprocessed: 0\n"
        "Stopped: No\n"
        "Source: /home/ana/Pictures/Holiday\n"
        "Logo: /home/ana/link/logo.png\n"
        "Placement: Bottom right, 14% width, 100% opacity.\n"
        "Output: lossless 8-bit PNG, full displayed pixel dimensions; no photo resize.\n"
        "EXIF rotation/mirroring is baked in. A 90-degree rotated photo swaps width/height.\n"
        "Every PASS was reopened and verified: saved pixels match and pixels outside the logo are unchanged.\n"
        "Embedded RGB color profile retained. EXIF/GPS/camera metadata is not copied.\n"
        "Originals are only read. Preview sheets are reduced-size viewing aids, not deliverables.\n"
        "Review all preview sheets and any FAILED rows before delivery.";
    const std::string text = summaryText(completedRun());
    EXPECT_EQ(text, expected);
    // Sixteen lines have only fifteen line feeds, because the last line ends without one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15);
    EXPECT_TRUE(text.ends_with("delivery."));
}

// The lines 2 to 10 of a summary, which are the only ones that vary.
std::vector<std::string> variableLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        // The last line has no line feed after it, so its length is npos, which takes the rest of
        // the text.
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // A fatal assertion cannot be used in a function that returns a value. This check only records
    // the failure, so the next line must keep the iterators in range for a short text.
    EXPECT_EQ(lines.size(), 16u);
    if (lines.size() < 10) return {};
    // Drops the title line, which puts "Found" at index 0 and "Placement" at index 8.
    return {lines.begin() + 1, lines.begin() + 10};
}

// Unprocessed is derived as found minus processed, here 10 - 3 = 7. The stop reason takes the
// place of "No", and the quotes in the folder name stay single because the summary is not CSV.
TEST(Summary, StoppedRunCountsTheUnprocessed) {
    SummaryFacts facts = completedRun();
    facts.found = 10;
    facts.processed = 3;
    facts.successful = 2;
    facts.failed = 1;
    facts.stopReason = "Stopped. Completed photos were kept.";
    facts.sourceFolder = "/data/Übersee, \"2024\"";
    facts.logo = "relative/logo.webp";
    facts.settings = WatermarkSettings{Position::topLeft, 3.0, 10.0};
    const std::vector<std::string> expected{
        "Found: 10",
        "Processed: 3",
        "Successful: 2",
        "Failed: 1",
        "Unprocessed: 7",
        "Stopped: Stopped. Completed photos were kept.",
        "Source: /data/Übersee, \"2024\"",
        "Logo: relative/logo.webp",
        "Placement: Top left, 3% width, 10% opacity.",
    };
    EXPECT_EQ(variableLines(summaryText(facts)), expected);
}

TEST(Summary, PlacementLineTruncatesTowardZero) {
    struct Case {
        Position position;
        double size;
        double opacity;
        std::string line;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Truncation drops the fraction: 14.9 gives 14 and -7.9 gives -7, where rounding down would
    // give -8. For -0.5 the result is a plain 0 without a minus sign. 1e20 lies beyond the 64-bit
    // integer range, so the value cannot pass through such an integer. 9223372036854775807.0 is
    // stored as the nearest double, 2^63, hence the final 8. A NaN prints without its sign,
    // whereas an infinity keeps it.
    const std::vector<Case> cases{
        {Position::bottomRight, 14.9, 100.0, "Placement: Bottom right, 14% width, 100% opacity."},
        {Position::topLeft, 35.0, 10.0, "Placement: Top left, 35% width, 10% opacity."},
        {Position::topRight, 3.999999, 99.99, "Placement: Top right, 3% width, 99% opacity."},
        {Position::bottomLeft, 0.5, 0.0, "Placement: Bottom left, 0% width, 0% opacity."},
        {Position::center, -0.5, -7.9, "Placement: Center, 0% width, -7% opacity."},
        {Position::center, 1e20, -1e20,
         "Placement: Center, 100000000000000000000% width, -100000000000000000000% opacity."},
        {Position::center, 9223372036854775807.0, 0.0,
         "Placement: Center, 9223372036854775808% width, 0% opacity."},
        {Position::center, nan, inf, "Placement: Center, nan% width, inf% opacity."},
        {Position::center, -inf, -nan, "Placement: Center, -inf% width, nan% opacity."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SummaryFacts facts = completedRun();
        facts.settings = WatermarkSettings{c.position, c.size, c.opacity};
        const std::vector<std::string> lines = variableLines(summaryText(facts));
        // Stops before the indexing below, since variableLines returns an empty list when the text
        // is too short.
        ASSERT_EQ(lines.size(), 9u);
        EXPECT_EQ(lines[8], c.line);
    }

    SummaryFacts facts = completedRun();
    facts.settings.size = std::numeric_limits<double>::max();
    const std::vector<std::string> lines = variableLines(summaryText(facts));
    ASSERT_EQ(lines.size(), 9u);
    // DBL_MAX has 309 integer digits, all of which are printed.
    EXPECT_EQ(lines[8].size(), std::string("Placement: Bottom right, ").size() + 309 + std::string("% width, 100% opacity.").size());
    // Only the 17 leading digits are compared; the length check above covers the rest of the
    // number.
    EXPECT_TRUE(lines[8].starts_with("Placement: Bottom right, 17976931348623157"));
}

}  // namespace
}  // namespace quorlin

namespace quorlin {
namespace {

TEST(Summary, AScopeLineFollowsTheFirstLineAndChangesNoOtherLine) {
    SummaryFacts facts = completedRun();
    const std::string plain = summaryText(facts);
    facts.scopeLine = "Shard: 3/8 of 100 photos in the sorted scan (run key 0123456789ABCDEF)";
    const std::string scoped = summaryText(facts);
    // The position just after the first line feed, which is where the scope line has to be
    // inserted.
    const auto firstLine = plain.find('\n') + 1;
    EXPECT_EQ(scoped, plain.substr(0, firstLine) + *facts.scopeLine + "\n" + plain.substr(firstLine));
}

// Names and errors that a spreadsheet would evaluate as formulas get a leading apostrophe inside
// their quotes, and so do those beginning with an apostrophe; reading the report back gives the
// texts. (Numbers are written as they are.)
TEST(ReportRows, FormulaLikeFieldsAreGuardedAndReadBackAsTheyWere) {
    struct Case {
        std::string text;
        std::string field;
    };
    const std::vector<Case> cases{
        {"=cmd|' -C calc'!A0.jpg", "\"'=cmd|' -C calc'!A0.jpg\""},
        {"+SUM(1+1).jpg", "\"'+SUM(1+1).jpg\""},
        {"-dash.png", "\"'-dash.png\""},
        {"@SUM(A1).jpg", "\"'@SUM(A1).jpg\""},
        {"\tlead.png", "\"'\tlead.png\""},
        {"\rlead.png", "\"'\rlead.png\""},
        {"'quoted.png", "\"''quoted.png\""},
        {"=\"x\"", "\"'=\"\"x\"\"\""},
        {"a=b+c-d@e.png", "\"a=b+c-d@e.png\""},
        {" =spaced.png", "\" =spaced.png\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(guardedCsv(c.text), c.field);
        // The text is used as source and as error, so both columns are guarded. The output begins
        // with "Photos/" and needs no guard.
        ReportFields fields{c.text, "Photos/" + c.text + ".png", "FAILED", "", "", "", "", "", "", "", "", "", "false",
                            "false", c.text};
        const auto rows = reportRows(std::string(reportHeader) + reportLine(fields));
        // Must hold before the result is dereferenced.
        ASSERT_TRUE(rows);
        EXPECT_EQ(*rows, std::vector<ReportFields>{fields});
    }
}

TEST(ReportRows, ReadBackWhatReportLineWrites) {
    // The name holds quotes, a comma and a line feed, so the reader has to follow the quoting and
    // cannot simply split the text at line ends.
    ReportFields pass{"trip/IMG \"7\", new\nline.HEIC", "Photos/trip/IMG \"7\", new\nline.HEIC.png", "PASS", "640",
                      "480", "480", "640", "6", "406", "599", "67", "34", "true", "true", ""};
    ReportFields failed{"s1.tif", "Photos/s1.tif.png", "FAILED", "", "", "", "", "", "", "", "", "", "false", "false",
                        "RGB or grayscale image required; convert CMYK first"};
    const std::string text = std::string(reportHeader) + reportLine(pass) + reportLine(failed);
    EXPECT_EQ(reportRows(text), (std::vector<ReportFields>{pass, failed}));
    // A header without rows is a valid, empty report, unlike the empty text further down, which is
    // rejected.
    EXPECT_EQ(reportRows(reportHeader), std::vector<ReportFields>{});
    // Both writers must agree: the row built from numbers equals the row built from the same
    // values as text.
    EXPECT_EQ(reportLine(pass), reportRowText(ReportRow{pass[0], pass[1], PassFacts{640, 480, 480, 640, 6, {406, 599, 67, 34}}, ""}));

    const std::string row = reportLine(failed);
    // Each entry damages the valid failed row in one place. The "fewer fields" entry cuts at the
    // first pair of empty fields, right after "FAILED", and so keeps three fields; the next one
    // appends a sixteenth. In the last entry the open quote runs on to the quote before Photos,
    // where a letter follows instead of a comma or a line end.
    const std::vector<std::string> malformed{
        "",
        row,                                                       // no header
        std::string(reportHeader) + row.substr(0, row.size() - 1),  // no final line feed
        std::string(reportHeader) + row.substr(0, row.find(",\"\",\"\"")) + "\n",  // fewer fields
        std::string(reportHeader) + row.substr(0, row.size() - 1) + ",\"\"\n",     // more fields
        std::string(reportHeader) + "\"a\",b" + row.substr(row.find(",\"Photos")),  // an unquoted field
        std::string(reportHeader) + "\"a" + row.substr(row.find(",\"Photos")),       // quote not closed
    };
    for (std::size_t i = 0; i < malformed.size(); ++i) {
        // The entries have no names, so the index tells which one was wrongly accepted.
        SCOPED_TRACE(i);
        EXPECT_FALSE(reportRows(malformed[i]));
    }
}

}  // namespace
}  // namespace quorlin
