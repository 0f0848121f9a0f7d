/*
 * Ends a running shell in two ways, by closing its last window and by Quit, and reads the output
 * folders to see what became of the batches. The batches wait after their first photo, so an
 * action polled from the event loop arrives while they are under way. A close must let the batch
 * finish, while Quit must stop it; the folders are read after shell.run() has returned.
 */
#include "studio/studio_shell.hpp"

#include <algorithm>
#include <thread>

#include <QAction>
#include <QApplication>
#include <gtest/gtest.h>

#include "studio_shell_support.hpp"

namespace quorlin {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using StudioShellTest = ShellTest;

TEST_F(StudioShellTest, ClosingTheLastWindowLetsItsBatchCompleteItsOutput) {
    StudioWindow* window = windowRunningInto(temp / "out");
    // Closing ends the event loop; the batch is released only afterwards, so a shell that stopped
    // it, or left without waiting, leaves an incomplete folder.
    once([&] { return batch.held() == 1; }, [window] { window->close(); });
    // Lives in the test body because a jthread joins when destroyed: inside the slot it would hold
    // up aboutToQuit until the release, and the batch would no longer be waiting when the shell
    // goes on to end.
    std::jthread releaser;
    QObject::connect(
        qApp, &QCoreApplication::aboutToQuit, qApp,
        [&] {
            releaser = std::jthread([this] {
                std::this_thread::sleep_for(200ms);
                batch.release();
            });
        },
        Qt::SingleShotConnection);
    const int status = shell.run();
    EXPECT_EQ(status, 0);
    const Output out = readOutput(temp / "out");
    EXPECT_NE(out.summary.find("\nStopped: No\n"), std::string::npos) << out.summary;
    EXPECT_EQ(out.reportRows, photoCount);
    EXPECT_EQ(out.photos, photoCount);
    EXPECT_TRUE(out.hidden.empty());
}

TEST_F(StudioShellTest, QuitStopsEveryBatchAfterThePhotoInHand) {
    StudioWindow* first = windowRunningInto(temp / "out1");
    windowRunningInto(temp / "out2");
    QAction* quit = nullptr;
    for (QAction* action : first->findChildren<QAction*>()) {
        if (action->text() == QStringLiteral("Quit")) quit = action;
    }
    ASSERT_NE(quit, nullptr);
    // Both windows share one HeldRealBatch, so 2 means that both batches wait.
    once([&] { return batch.held() == 2; }, [quit] { quit->trigger(); });
    shell.run();
    EXPECT_TRUE(std::ranges::none_of(QApplication::topLevelWidgets(),
                                     [](QWidget* w) { return qobject_cast<StudioWindow*>(w) != nullptr; }))
        << "the windows are gone";
    expectStopped(readOutput(temp / "out1"));
    expectStopped(readOutput(temp / "out2"));
}

}  // namespace
}  // namespace quorlin
