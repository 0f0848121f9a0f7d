#include "batch/termination_signals.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include <unistd.h>

namespace quorlin {
namespace {

// Blocked before the test program starts any thread, as the front ends' main functions do, so
// that the signals these tests send reach the watcher instead of ending the program.
const bool terminationBlocked = (blockTerminationSignals(), true);

bool waitFor(const std::atomic<int>& calls) {
    for (int i = 0; i < 2000 && calls == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return calls > 0;
}

TEST(TerminationSignalsTest, FirstSignalCallsTheWatcherOnce) {
    ASSERT_TRUE(terminationBlocked);
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        std::atomic<int> calls = 0;
        {
            TerminationWatcher watcher([&] { ++calls; });
            ASSERT_TRUE(watcher.watching());
            kill(getpid(), signal);
            ASSERT_TRUE(waitFor(calls));
        }
        EXPECT_EQ(calls, 1);
    }
}

}  // namespace
}  // namespace quorlin
