#include "studio/studio_window.hpp"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenuBar>

#include "studio/studio_view.hpp"

namespace quorlin {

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
    view_->setMinimumSize(930, 650);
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

    resize(1080, 750);
}

}  // namespace quorlin
