// StudioWindow: one studio window with its menu.
#pragma once

#include <QMainWindow>
#include <QMargins>
#include <QSize>

#include "studio/studio_model.hpp"

namespace quorlin {

class StudioView;

// How big a studio window is made, in points.
struct WindowSizes {
    QSize window;          // the window's size when opened (its menu bar included, its frame not)
    QSize contentMinimum;  // the least size of its content, the StudioView
};

// The sizes of a new window on a screen whose available area (the screen less the desktop's
// panels) is `available`, inside a window manager's frame of `frame`, above a menu bar
// `menuBarHeight` high, for content that cannot be smaller than `layoutMinimum` (its header, a
// scrolling work area of the least height and its footer). The window opens at 1080 x 750 where the
// area holds it with its frame, and otherwise fills the area. The content cannot be made smaller
// than 930 x 650, or than the opened window where that is smaller, so that the footer and its
// buttons never leave the screen; the work area scrolls instead. Never below `layoutMinimum`.
WindowSizes studioWindowSizes(QSize available, QMargins frame, int menuBarHeight, QSize layoutMinimum);

// One studio window: titled "Quorlin Watermark Pro", sized for its screen by studioWindowSizes,
// showing its own StudioView (and so its own model). File > New Window opens another, independent
// window over the same BatchService; File > Quit quits the application (see StudioShell); Help >
// About opens the About box. When a batch of the window ends while no window of the application is
// active, a desktop notification shows the status line's text. Deletes itself when closed; a
// batch it started runs on unreported.
class StudioWindow final : public QMainWindow {
    Q_OBJECT
public:
    // A window with the real services, its background work run by `background`.
    explicit StudioWindow(BatchService& background, QWidget* parent = nullptr);
    // A window over a model with the given services (tests and the screenshot program).
    explicit StudioWindow(StudioServices services, QWidget* parent = nullptr);

    StudioView& view() { return *view_; }

    // Sizes the window for a screen's available area `available` inside a window manager's frame of
    // `frame` (studioWindowSizes). Done for the window's screen when it is made.
    void fitTo(const QRect& available, const QMargins& frame);

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void build();
    // Once the window manager's frame is known: sizes the window again where it reaches beyond
    // the screen's available area with its frame, and moves it inside.
    void keepOnScreen();
    BatchService& background_;  // shared with the windows that File > New Window opens
    StudioView* view_;
    bool frameChecked_ = false;
};

}  // namespace quorlin
