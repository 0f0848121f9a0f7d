// What a front end asks of one batch run, and the names of what the run creates.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "batch/shard.hpp"
#include "watermark/watermark_settings.hpp"

namespace quorlin {

// One batch, as both front ends build it: the photos folder, the logo file, the place the output
// folder goes into, the watermark settings and, for a shard run, the shard.
struct BatchRequest {
    std::filesystem::path folder;
    std::filesystem::path logo;
    std::filesystem::path destination;
    WatermarkSettings settings;
    std::optional<Shard> shard;
};

// The names of what a run creates inside its output folder.
namespace output_names {
inline constexpr std::string_view photos = "Photos";
inline constexpr std::string_view previews = "Previews";
inline constexpr std::string_view report = "QC_report.csv";
inline constexpr std::string_view summary = "Processing_summary.txt";
}  // namespace output_names

}  // namespace quorlin
