/*
 * Bundles the real chooser, thumbnailers and batch runner into one StudioServices, which keeps
 * only a pointer to `background`, so that service must outlive every user of the bundle.
 */
#include "studio/studio_services.hpp"

#include <utility>

#include "batch/batch_run.hpp"
#include "studio/display_image.hpp"
#include "studio/file_dialog_chooser.hpp"

namespace quorlin {

StudioServices defaultStudioServices(BatchService& background, std::shared_ptr<Chooser> chooser) {
    if (!chooser) chooser = std::make_shared<FileDialogChooser>();
    const BatchRunner run = [](const BatchRequest& request, const BatchProgress& progress, std::stop_token stop) {
        return runBatch(request, progress, std::move(stop));
    };
    // Filled by position, so the order must follow StudioServices' declaration.
    return StudioServices{std::move(chooser), &displayThumbnail, run, &background, &displayLogoThumbnail};
}

}  // namespace quorlin
