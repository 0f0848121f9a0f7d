// The two files of a shard folder that merge reads: the summary, then (after the first NUL byte)
// the QC report. Whatever parses must print back to exactly the bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "batch/qc_report.hpp"
#include "batch/shard.hpp"
#include "batch/shard_merge.hpp"

namespace {

// An exact-size copy, so that the sanitizers catch a read past its end.
struct Copy {
    std::unique_ptr<char[]> bytes;
    std::string_view text;
    explicit Copy(std::string_view from) : bytes(std::make_unique<char[]>(from.size())) {
        if (!from.empty()) std::memcpy(bytes.get(), from.data(), from.size());
        text = std::string_view(bytes.get(), from.size());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\0');
    const Copy summary(input.substr(0, split));
    const Copy report(split == std::string_view::npos ? std::string_view{} : input.substr(split + 1));

    if (const auto parsed = quorlin::parseShardSummary(summary.text)) {
        if (quorlin::summaryText(parsed->facts) != summary.text) __builtin_trap();
    }
    if (const auto line = quorlin::parseShardSummaryLine(summary.text)) {
        if (quorlin::shardSummaryLine(line->shard, line->scanTotal, line->key) != summary.text) __builtin_trap();
    }
    if (const auto rows = quorlin::reportRows(report.text)) {
        std::string text(quorlin::reportHeader);
        for (const auto& row : *rows) text += quorlin::reportLine(row);
        if (text != report.text) __builtin_trap();
    }
    return 0;
}
