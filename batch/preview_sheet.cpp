#include "batch/preview_sheet.hpp"

namespace quorlin {

std::expected<void, Failure> previewSheet(std::span<const PreviewItem> items, const std::filesystem::path& file) {
    (void)items;
    (void)file;
    return std::unexpected(Failure(failure_text::previewWriteFailed));
}

}  // namespace quorlin
