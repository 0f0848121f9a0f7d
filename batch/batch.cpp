#include "batch/batch.hpp"

namespace quorlin {

std::string BatchError::description() const {
    return std::visit([](const auto& e) { return e.description; }, error);
}

std::expected<BatchResult, BatchError> Batch::run(const std::filesystem::path& folder,
                                                  const std::filesystem::path& logoFile,
                                                  const std::filesystem::path& destination,
                                                  const WatermarkSettings& settings, const BatchProgress& progress,
                                                  std::stop_token stop) {
    (void)folder;
    (void)logoFile;
    (void)destination;
    (void)settings;
    (void)progress;
    (void)stop;
    return std::unexpected(BatchError{Failure(batch_text::cannotReadFolder)});
}

}  // namespace quorlin
