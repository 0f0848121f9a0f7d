#include <QApplication>
#include <QIcon>

#include "batch/batch_service.hpp"
#include "batch/termination_signals.hpp"
#include "studio/studio_application.hpp"
#include "studio/studio_shell.hpp"
#include "studio/studio_window.hpp"

int main(int argc, char** argv) {
    // Before any thread exists (Qt starts some): the termination signals then reach the watcher
    // below and nothing else.
    quorlin::blockTerminationSignals();
    QApplication application(argc, argv);
    // Names, the dark theme, and no settings kept (Qt's file dialog would keep its history).
    quorlin::setUpStudioApplication(application);

    // Made after the application and so gone before it: every background job has ended while Qt
    // is still whole.
    quorlin::BatchService background;
    quorlin::StudioShell shell(background);
    // SIGTERM (a session ending, `kill`), SIGINT and SIGHUP quit as File > Quit does.
    quorlin::TerminationWatcher termination([&shell] { shell.quit(); });
    if (!termination.watching()) quorlin::unblockTerminationSignals();
    auto* window = new quorlin::StudioWindow(background);  // registers the compiled-in resources
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quorlin/icons/app.svg")));
    window->show();
    // Returns once the last window is closed and every batch has completed its output folder, or,
    // on quitting, once every batch has stopped after the photo in hand.
    return shell.run();
}
