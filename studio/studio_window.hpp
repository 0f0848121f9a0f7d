// StudioWindow: one studio window with its menu.
#pragma once

#include <QMainWindow>

#include "studio/studio_model.hpp"

namespace quorlin {

class StudioView;

// One studio window: titled "Quorlin Watermark Pro", 1080 x 750 when opened, its content never
// smaller than 930 x 650, showing its own StudioView (and so its own model). File > New Window opens
// another, independent window over the same BatchService; File > Quit quits the application (see
// StudioShell). Deletes itself when closed; a batch it started runs on unreported.
class StudioWindow final : public QMainWindow {
    Q_OBJECT
public:
    // A window with the real services, its background work run by `background`.
    explicit StudioWindow(BatchService& background, QWidget* parent = nullptr);
    // A window over a model with the given services (tests and the screenshot program).
    explicit StudioWindow(StudioServices services, QWidget* parent = nullptr);

    StudioView& view() { return *view_; }

private:
    void build();
    BatchService& background_;  // shared with the windows that File > New Window opens
    StudioView* view_;
};

}  // namespace quorlin
