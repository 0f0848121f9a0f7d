// The real services a studio model runs on: the file dialog, the display thumbnailer and the batch.
#pragma once

#include <memory>

#include "batch/batch_service.hpp"
#include "studio/studio_model.hpp"

namespace quorlin {

// The real services over `background`: `chooser` (a modal file dialog when null), the display
// thumbnailer and runBatch.
StudioServices defaultStudioServices(BatchService& background, std::shared_ptr<Chooser> chooser = nullptr);

}  // namespace quorlin
