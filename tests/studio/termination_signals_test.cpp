#include "batch/termination_signals.hpp"

#include <atomic>
#include <csignal>

#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

#include "studio_shell_support.hpp"

namespace quorlin {
namespace {

using namespace testing_support;

// Blocked before the test program starts any thread, as the studio's main does, so that the
// SIGTERM these tests send reaches the watcher instead of ending the program.
const bool terminationBlocked = (blockTerminationSignals(), true);

using TerminationSignalsTest = ShellTest;

TEST_F(TerminationSignalsTest, SigtermQuitsAndEveryBatchStopsAfterThePhotoInHand) {
    ASSERT_TRUE(terminationBlocked);
    TerminationWatcher watcher([this] { shell.quit(); });
    ASSERT_TRUE(watcher.watching());
    windowRunningInto(temp / "out");
    once([&] { return batch.held() == 1; }, [] { kill(getpid(), SIGTERM); });
    shell.run();
    expectStopped(readOutput(temp / "out"));
}

}  // namespace
}  // namespace quorlin
