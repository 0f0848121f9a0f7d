// The QC report's rows and the processing summary: their texts, and reading report rows back.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "watermark/watermark_settings.hpp"

namespace quorlin {

// The QC report's first line, with its line feed.
inline constexpr std::string_view reportHeader =
    "source,output,status,source_width,source_height,output_width,output_height,exif_orientation,"
    "logo_x,logo_y,logo_width,logo_height,pixels_outside_logo_match,saved_png_pixels_match,error\n";

// The version named on the summary's first line.
inline constexpr std::string_view toolVersion = "4.1";

// Whether a report field's text gets a leading apostrophe: it begins with "=", "+", "-", "@", a tab
// or a carriage return, which a spreadsheet would take for the start of a formula, or with the
// apostrophe itself (so that reading the field back removes exactly the one added).
bool needsFormulaGuard(std::string_view text);

// One report field: the text with every double quote doubled, enclosed in double quotes.
std::string csv(std::string_view text);

// One report field of text that comes from outside (a name, an error): csv of the text after an
// apostrophe where needsFormulaGuard says so. The source, output and error columns are written so.
std::string guardedCsv(std::string_view text);

// What a passed photo's row records.
struct PassFacts {
    std::int64_t sourceWidth = 0;
    std::int64_t sourceHeight = 0;
    std::int64_t outputWidth = 0;
    std::int64_t outputHeight = 0;
    std::int64_t orientation = 1;
    Placement placement;
};

// One photo's row: PASS when `facts` is set, FAILED with `error` otherwise.
struct ReportRow {
    std::string source;  // relative source path
    std::string output;  // "Photos/<relative source path>.png"
    std::optional<PassFacts> facts;
    std::string error;
};

// The row's 15 quoted fields joined by commas, with its line feed.
std::string reportRowText(const ReportRow& row);

// The 15 fields of one report row, unquoted.
using ReportFields = std::array<std::string, 15>;

// The fields quoted and joined by commas, with the line feed: the line reportRowText gives.
std::string reportLine(const ReportFields& fields);

// The rows of a whole report file's text, fields unquoted and a leading apostrophe removed, in
// order; nothing unless the text is the header followed by lines of 15 quoted fields each, as
// reportLine writes them.
std::optional<std::vector<ReportFields>> reportRows(std::string_view text);

// What the processing summary states.
struct SummaryFacts {
    std::int64_t found = 0;
    std::int64_t processed = 0;
    std::int64_t successful = 0;
    std::int64_t failed = 0;
    std::optional<std::string> stopReason;
    std::filesystem::path sourceFolder;  // resolved photos folder
    std::filesystem::path logo;          // the logo path as given to the run
    WatermarkSettings settings;
    // Set for a shard run or a merged folder: the line that says which part of the scan the counts
    // cover, placed after the first line.
    std::optional<std::string> scopeLine;
};

// The summary's 16 lines (17 with a scope line) joined by line feeds, without a line feed after the last. Size and
// opacity are truncated toward zero and printed in full however large; a NaN or infinite setting
// prints as "nan", "inf" or "-inf".
std::string summaryText(const SummaryFacts& facts);

}  // namespace quorlin
