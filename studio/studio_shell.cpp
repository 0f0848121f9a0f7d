#include "studio/studio_shell.hpp"

#include <algorithm>

#include <QApplication>
#include <QList>
#include <QMetaObject>
#include <QPointer>

#include "batch/batch_service.hpp"
#include "studio/studio_window.hpp"

namespace quorlin {

namespace {

QList<QPointer<StudioWindow>> studioWindows() {
    QList<QPointer<StudioWindow>> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* studio = qobject_cast<StudioWindow*>(widget)) windows.append(studio);
    }
    return windows;
}

}  // namespace

StudioShell::StudioShell(BatchService& background, QObject* parent) : QObject(parent), background_(background) {
    QCoreApplication::instance()->installEventFilter(this);
}

void StudioShell::quit() {
    quitting_ = true;
    background_.stopAll();
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

bool StudioShell::eventFilter(QObject* watched, QEvent* event) {
    // Seen before the application handles it: Qt closes the windows only then.
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        const auto windows = studioWindows();
        if (std::ranges::any_of(windows, [](const QPointer<StudioWindow>& w) { return w && w->isVisible(); })) {
            quitting_ = true;
            background_.stopAll();
        }
    }
    return QObject::eventFilter(watched, event);
}

int StudioShell::run() {
    const int status = QApplication::exec();
    finish();
    return status;
}

void StudioShell::finish() {
    if (quitting_) background_.stopAll();
    // Closed windows whose deletion was still pending, and windows left open, go now: a running
    // batch then finds its window gone instead of waiting for a report that no event loop applies.
    for (const auto& window : studioWindows()) delete window.data();
    background_.joinAll();
}

}  // namespace quorlin
