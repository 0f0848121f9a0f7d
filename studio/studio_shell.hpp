// StudioShell: how the studio ends, around Qt's event loop.
#pragma once

#include <atomic>

#include <QObject>

namespace quorlin {

class BatchService;

// How the studio ends, around Qt's event loop. There are two ways out:
// - Closing the last window ends the event loop (Qt's default) but no batch: the process stays,
//   without a window, until every running batch has completed its output folder, then exits.
// - Quitting (File > Quit, a termination signal, the session ending) asks every running batch to
//   stop after the photo in hand, as Stop does; each still writes its last preview sheet and its
//   summary, and the process exits once they have, within about the time of one photo.
// Both end the event loop through Qt's quit event; it is a quit when a studio window is still
// shown as the event arrives (the last window closing posts one after the window has gone).
class StudioShell final : public QObject {
    Q_OBJECT
public:
    // `background` runs every window's batches and folder searches, and outlives the shell.
    // Watches the application object, which must exist.
    explicit StudioShell(BatchService& background, QObject* parent = nullptr);

    // Quits, from any thread (a termination signal): asks every batch to stop after the photo in
    // hand and the event loop to end.
    void quit();

    // Runs the event loop, then ends as finish() does; returns the loop's exit status.
    int run();

    // What follows the event loop: after a quit, every batch is asked to stop. Then the windows
    // that remain are deleted, so that no batch waits for a window to apply its progress, and
    // every batch is waited for.
    void finish();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    BatchService& background_;
    std::atomic<bool> quitting_ = false;
};

}  // namespace quorlin
