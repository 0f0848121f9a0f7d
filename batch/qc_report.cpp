#include "batch/qc_report.hpp"

namespace quorlin {

std::string csv(std::string_view text) {
    std::string field = "\"";
    for (const char c : text) {
        if (c == '"') field += '"';
        field += c;
    }
    field += '"';
    return field;
}

std::string reportRowText(const ReportRow& row) {
    (void)row;
    return {};
}

std::string summaryText(const SummaryFacts& facts) {
    (void)facts;
    return {};
}

}  // namespace quorlin
