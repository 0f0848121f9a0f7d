#pragma once

#include <QMainWindow>

#include "studio/studio_model.hpp"

namespace quorlin {

class StudioView;

// One studio window: titled "Quorlin Watermark Pro", 1080 x 750 when opened, its content never
// smaller than 930 x 650, showing its own StudioView (and so its own model). File > New Window opens
// another, independent window. Deletes itself when closed; a batch it started runs on unreported.
class StudioWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit StudioWindow(QWidget* parent = nullptr);
    explicit StudioWindow(StudioServices services, QWidget* parent = nullptr);

    StudioView& view() { return *view_; }

private:
    void build();
    StudioView* view_;
};

}  // namespace quorlin
