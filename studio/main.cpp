#include <QApplication>
#include <QIcon>

#include "studio/studio_theme.hpp"
#include "studio/studio_window.hpp"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorlin Watermark Pro"));
    QApplication::setDesktopFileName(QStringLiteral("com.quorlin.WatermarkPro"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quorlin/icons/app.svg")));
    quorlin::applyStudioTheme(application);

    auto* window = new quorlin::StudioWindow;
    window->show();
    // Running batches are detached and end with the process; quitting never waits for them.
    return QApplication::exec();
}
