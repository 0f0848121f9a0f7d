#include <QApplication>
#include <QIcon>
#include <QList>
#include <QPointer>

#include "batch/batch_service.hpp"

#include "studio/studio_theme.hpp"
#include "studio/studio_window.hpp"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorlin Watermark Pro"));
    QApplication::setDesktopFileName(QStringLiteral("com.quorlin.WatermarkPro"));
    quorlin::applyStudioTheme(application);

    // Made after the application and so gone before it: every background job has ended while Qt
    // is still whole.
    quorlin::BatchService background;
    auto* window = new quorlin::StudioWindow(background);  // registers the compiled-in resources
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quorlin/icons/app.svg")));
    window->show();
    const int status = QApplication::exec();
    // Closed windows whose deletion was still pending, and any window left open, go now: a running
    // batch then finds its window gone instead of waiting for a report that no event loop applies.
    QList<QPointer<quorlin::StudioWindow>> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* studio = qobject_cast<quorlin::StudioWindow*>(widget)) windows.append(studio);
    }
    for (const auto& studio : windows) delete studio.data();
    // The process ends once every running batch has completed its output folder.
    background.joinAll();
    return status;
}
