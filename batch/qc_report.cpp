#include "batch/qc_report.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace quorlin {

namespace {

std::string decimal(std::int64_t value) {
    return std::to_string(value);
}

// The whole-number part of a setting as text. A finite value is truncated toward zero and printed
// exactly, however large (a cast to an integer type would be undefined beyond its range); the
// non-finite values, which no control produces, are named rather than invented.
std::string truncatedText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Adding 0.0 turns a negative zero (from -0.5, say) into a plain zero.
    const double whole = std::trunc(value) + 0.0;
    // A double below 2^1024 has at most 309 integer digits.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), whole, std::chars_format::fixed, 0);
    return std::string(buffer.data(), result.ptr);
}

constexpr std::string_view fixedSummaryLines =
    "Output: lossless 8-bit PNG, full displayed pixel dimensions; no photo resize.\n"
    "EXIF rotation/mirroring is baked in. A 90-degree rotated photo swaps width/height.\n"
    "Every PASS was reopened and verified: saved pixels match and pixels outside the logo are unchanged.\n"
    "Embedded RGB color profile retained. EXIF/GPS/camera metadata is not copied.\n"
    "Originals are only read. Preview sheets are reduced-size viewing aids, not deliverables.\n"
    "Review all preview sheets and any FAILED rows before delivery.";

}  // namespace

bool needsFormulaGuard(std::string_view text) {
    if (text.empty()) return false;
    switch (text.front()) {
        case '=': case '+': case '-': case '@': case '\t': case '\r': case '\'': return true;
        default: return false;
    }
}

std::string csv(std::string_view text) {
    std::string field = "\"";
    for (const char c : text) {
        if (c == '"') field += '"';
        field += c;
    }
    field += '"';
    return field;
}

std::string guardedCsv(std::string_view text) {
    if (!needsFormulaGuard(text)) return csv(text);
    std::string guarded(1, '\'');
    guarded += text;
    return csv(guarded);
}

std::string reportRowText(const ReportRow& row) {
    ReportFields fields;
    fields[0] = row.source;
    fields[1] = row.output;
    if (row.facts) {
        const PassFacts& facts = *row.facts;
        fields[2] = "PASS";
        fields[3] = decimal(facts.sourceWidth);
        fields[4] = decimal(facts.sourceHeight);
        fields[5] = decimal(facts.outputWidth);
        fields[6] = decimal(facts.outputHeight);
        fields[7] = decimal(facts.orientation);
        fields[8] = decimal(facts.placement.x);
        fields[9] = decimal(facts.placement.y);
        fields[10] = decimal(facts.placement.w);
        fields[11] = decimal(facts.placement.h);
        fields[12] = "true";
        fields[13] = "true";
    } else {
        // Whatever step failed, a FAILED row keeps its measurements empty and both checks false.
        fields[2] = "FAILED";
        fields[12] = "false";
        fields[13] = "false";
        fields[14] = row.error;
    }
    return reportLine(fields);
}

std::string reportLine(const ReportFields& fields) {
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) text += ',';
        // The columns of names and errors; the others hold numbers and fixed words.
        const bool outside = i == 0 || i == 1 || i + 1 == fields.size();
        text += outside ? guardedCsv(fields[i]) : csv(fields[i]);
    }
    text += '\n';
    return text;
}

std::optional<std::vector<ReportFields>> reportRows(std::string_view text) {
    if (!text.starts_with(reportHeader)) return std::nullopt;
    text.remove_prefix(reportHeader.size());
    std::vector<ReportFields> rows;
    while (!text.empty()) {
        ReportFields& fields = rows.emplace_back();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // A quoted field: a doubled quote stands for one; line feeds and commas are plain text.
            if (text.empty() || text.front() != '"') return std::nullopt;
            text.remove_prefix(1);
            while (true) {
                const auto quote = text.find('"');
                if (quote == std::string_view::npos) return std::nullopt;
                fields[i] += text.substr(0, quote);
                text.remove_prefix(quote + 1);
                if (!text.starts_with('"')) break;
                fields[i] += '"';
                text.remove_prefix(1);
            }
            if (fields[i].starts_with('\'')) fields[i].erase(0, 1);  // guardedCsv's apostrophe
            const char separator = i + 1 < fields.size() ? ',' : '\n';
            if (!text.starts_with(separator)) return std::nullopt;
            text.remove_prefix(1);
        }
    }
    return rows;
}

std::string summaryText(const SummaryFacts& facts) {
    std::string text = "Quorlin Watermark Tool ";
    text += toolVersion;
    if (facts.scopeLine) text += "\n" + *facts.scopeLine;
    text += "\nFound: " + decimal(facts.found);
    text += "\nProcessed: " + decimal(facts.processed);
    text += "\nSuccessful: " + decimal(facts.successful);
    text += "\nFailed: " + decimal(facts.failed);
    // Modular subtraction: counts never come near the limits, but no input may make it undefined.
    text += "\nUnprocessed: " + decimal(static_cast<std::int64_t>(static_cast<std::uint64_t>(facts.found) -
                                                                static_cast<std::uint64_t>(facts.processed)));
    text += "\nStopped: " + facts.stopReason.value_or("No");
    text += "\nSource: " + facts.sourceFolder.string();
    text += "\nLogo: " + facts.logo.string();
    text += "\nPlacement: ";
    text += positionLabel(facts.settings.position);
    text += ", " + truncatedText(facts.settings.size) + "% width, ";
    text += truncatedText(facts.settings.opacity) + "% opacity.";
    text += '\n';
    text += fixedSummaryLines;
    return text;
}

}  // namespace quorlin
