#include "studio/studio_window.hpp"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLayout>
#include <QMenuBar>
#include <QMoveEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "studio/about_dialog.hpp"
#include "studio/desktop_notification.hpp"
#include "studio/studio_view.hpp"

namespace quorlin {

namespace {

constexpr QSize defaultWindowSize{1080, 750};
constexpr QSize contentMinimumSize{930, 650};

// The frame that a window manager draws around a window of this application: that of a studio
// window already on screen, or none while there is none (it is known only once a window is shown).
QMargins knownFrame() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<StudioWindow*>(widget) == nullptr || !widget->isVisible() || widget->windowHandle() == nullptr) {
            continue;
        }
        const QMargins frame = widget->windowHandle()->frameMargins();
        if (!frame.isNull()) return frame;
    }
    return {};
}

}  // namespace

WindowSizes studioWindowSizes(QSize available, QMargins frame, int menuBarHeight, QSize layoutMinimum) {
    const QSize room(available.width() - frame.left() - frame.right(), available.height() - frame.top() - frame.bottom());
    WindowSizes sizes;
    sizes.window = defaultWindowSize.boundedTo(room);
    const QSize content(sizes.window.width(), sizes.window.height() - menuBarHeight);
    sizes.contentMinimum = contentMinimumSize.boundedTo(content).expandedTo(layoutMinimum);
    sizes.window = sizes.window.expandedTo(QSize(sizes.contentMinimum.width(), sizes.contentMinimum.height() + menuBarHeight));
    return sizes;
}

StudioWindow::StudioWindow(BatchService& background, QWidget* parent)
    : QMainWindow(parent), background_(background), view_(new StudioView(background, this)) {
    build();
}

StudioWindow::StudioWindow(StudioServices services, QWidget* parent)
    : QMainWindow(parent), background_(*services.background), view_(new StudioView(std::move(services), this)) {
    build();
}

void StudioWindow::build() {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Quorlin Watermark Pro"));
    setWindowIcon(QIcon(QStringLiteral(":/quorlin/icons/app.svg")));
    setCentralWidget(view_);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* newWindow = file->addAction(QStringLiteral("New Window"));
    newWindow->setShortcut(QKeySequence::New);
    connect(newWindow, &QAction::triggered, this, [this] {
        auto* window = new StudioWindow(background_);
        window->show();
    });
    QAction* closeWindow = file->addAction(QStringLiteral("Close Window"));
    closeWindow->setShortcut(QKeySequence::Close);
    connect(closeWindow, &QAction::triggered, this, &QWidget::close);
    file->addSeparator();
    QAction* quit = file->addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    // Quits (see StudioShell): every batch stops after the photo in hand, where closing the
    // windows one by one would let them run on.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* about = help->addAction(QStringLiteral("About Quorlin Watermark Pro"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, [this] {
        auto* box = new AboutDialog(this);
        box->open();
    });

    // Told on the desktop only when the user is elsewhere; the window shows the end itself.
    connect(view_, &StudioView::batchEnded, this, [](const QString& status) {
        if (QApplication::activeWindow() == nullptr) notifyDesktop(status);
    });

    const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) fitTo(screen->availableGeometry(), knownFrame());
}

void StudioWindow::fitTo(const QRect& available, const QMargins& frame) {
    const int menuBarHeight = menuBar()->isNativeMenuBar() ? 0 : menuBar()->sizeHint().height();
    // The view's own least size, before any minimum was set on it.
    view_->setMinimumSize(0, 0);
    const QSize layoutMinimum = view_->layout()->minimumSize();
    const WindowSizes sizes = studioWindowSizes(available.size(), frame, menuBarHeight, layoutMinimum);
    view_->setMinimumSize(sizes.contentMinimum);
    // The window's own least size follows its content's at once, so that it can shrink now.
    layout()->activate();
    resize(sizes.window);
}

void StudioWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (frameChecked_) return;
    // The window manager's frame is known only once the window is on screen: after it has been
    // framed (a move reports that), or at the latest once the events of showing it are handled.
    QTimer::singleShot(0, this, &StudioWindow::keepOnScreen);
}

void StudioWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (!frameChecked_ && isVisible()) keepOnScreen();
}

void StudioWindow::keepOnScreen() {
    if (frameChecked_ || windowHandle() == nullptr) return;
    const QMargins frame = windowHandle()->frameMargins();
    if (frame.isNull()) return;  // not framed yet, or never: sized without a frame already
    frameChecked_ = true;
    const QScreen* screen = this->screen();
    if (screen == nullptr) return;
    // A window sized before its frame was known may reach beyond the available area with it: it is
    // sized again with the frame, and moved inside the area.
    const QRect available = screen->availableGeometry();
    if (available.contains(frameGeometry())) return;
    fitTo(available, frame);
    const QRect placed(frameGeometry().topLeft(), size().grownBy(frame));
    const int dx = std::max(0, available.left() - placed.left()) - std::max(0, placed.right() - available.right());
    const int dy = std::max(0, available.top() - placed.top()) - std::max(0, placed.bottom() - available.bottom());
    if (dx != 0 || dy != 0) move(pos() + QPoint(dx, dy));
}

}  // namespace quorlin
