#include <cstdlib>

#include <QApplication>
#include <QIcon>

#include "studio/studio_theme.hpp"
#include "studio/studio_window.hpp"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorlin Watermark Pro"));
    QApplication::setDesktopFileName(QStringLiteral("com.quorlin.WatermarkPro"));
    quorlin::applyStudioTheme(application);

    auto* window = new quorlin::StudioWindow;  // registers the compiled-in resources
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quorlin/icons/app.svg")));
    window->show();
    const int status = QApplication::exec();
    // Batches still running are detached threads that end with the process, at whatever photo they
    // were on. Leaving without static destructors keeps those threads from running into torn-down
    // library state while the process winds down.
    std::quick_exit(status);
}
