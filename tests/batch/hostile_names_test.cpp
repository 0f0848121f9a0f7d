// Photos whose names hold line feeds, double quotes, commas, leading dashes and bytes that are not
// UTF-8: the report quotes them correctly with the raw bytes unchanged, and the output mirrors them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "batch/batch_run.hpp"
#include "batch/photo_files.hpp"
#include "batch/qc_report.hpp"
#include "batch/report_reading.hpp"

namespace quorlin {
namespace {

using test_support::readBytes;
using test_support::TempFolder;

TEST(HostileNames, ReportRowsQuoteRawNamesAndOutputsMirrorThem) {
    TempFolder root;
    const auto photos = root / "photos";
    const auto logo = root / "logo.png";
    test_support::writeLogoPng(logo);
    const std::vector<std::string> names{
        "-dash.png",
        "com,ma.png",
        "new\nline.png",
        "quote\"d.png",
        "bad\xff\xfe" "bytes.png",
        "sub \"dir\",\nx/-in\xc3.png",
        "=cmd|' -C calc'!A0.jpg",
        "+SUM(1+1).png",
        "@SUM(A1).png",
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        test_support::writePhotoPng(photos / names[i], 32, 24, static_cast<int>(i));
    }
    const auto result = runBatch({photos, logo, root / "out", WatermarkSettings{}, std::nullopt}, {}, {});
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result->successful, static_cast<std::int64_t>(names.size()));

    const auto report = readBytes(result->output / "QC_report.csv");
    const auto rows = test_support::csvRows(report);
    ASSERT_EQ(rows.size(), names.size() + 1);
    std::vector<std::string> sources;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 15u);
        // A name that a spreadsheet would take for a formula is written after an apostrophe.
        const auto& field = rows[i][0];
        const bool guarded = field.starts_with('\'');
        const std::string source = guarded ? field.substr(1) : field;
        EXPECT_EQ(guarded, std::string_view("=+-@").find(source.front()) != std::string_view::npos);
        sources.push_back(source);
        SCOPED_TRACE(source);
        EXPECT_EQ(rows[i][1], "Photos/" + source + ".png");
        EXPECT_EQ(rows[i][2], "PASS");
        EXPECT_TRUE(std::filesystem::is_regular_file(result->output / rows[i][1]));
        // The field as written: the raw bytes, every quote doubled, in quotes.
        std::string quoted = guarded ? "\"'" : "\"";
        for (const char c : source) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        EXPECT_NE(report.find("\n" + quoted + "\",\"Photos/"), std::string::npos);
    }
    std::ranges::sort(sources);
    auto expected = names;
    std::ranges::sort(expected);
    EXPECT_EQ(sources, expected);
    EXPECT_TRUE(std::filesystem::exists(result->output / "Previews/preview_001.png"));
    EXPECT_TRUE(std::filesystem::exists(result->output / "Processing_summary.txt"));
}

}  // namespace
}  // namespace quorlin
