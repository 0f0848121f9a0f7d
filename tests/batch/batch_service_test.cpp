#include "batch/batch_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace quorlin {
namespace {

// A job that runs until it is asked to stop, then records that it ended.
BatchService::Job untilStopped(std::atomic<int>& ended) {
    return [&ended](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++ended;
    };
}

TEST(BatchService, StopAllAsksEveryJobAndJoinAllWaitsForThem) {
    BatchService service;
    std::atomic<int> ended = 0;
    ASSERT_TRUE(service.start(untilStopped(ended)));
    ASSERT_TRUE(service.start(untilStopped(ended)));
    service.stopAll();
    service.joinAll();
    EXPECT_EQ(ended, 2);
}

TEST(BatchService, AJobsOwnStopSourceStopsOnlyThatJob) {
    BatchService service;
    std::atomic<int> firstEnded = 0, secondEnded = 0;
    auto first = service.start(untilStopped(firstEnded));
    ASSERT_TRUE(first);
    ASSERT_TRUE(service.start(untilStopped(secondEnded)));
    first->request_stop();
    while (firstEnded == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(secondEnded, 0);
    // Starting another job joins the ended one and leaves the running one alone.
    std::atomic<int> thirdEnded = 0;
    ASSERT_TRUE(service.start(untilStopped(thirdEnded)));
    EXPECT_EQ(secondEnded, 0);
    service.stopAll();
    service.joinAll();
    EXPECT_EQ(secondEnded, 1);
    EXPECT_EQ(thirdEnded, 1);
}

TEST(BatchService, DestructionWaitsForRunningJobsWithoutStoppingThem) {
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<bool> ended = false, sawStop = false;
    std::jthread opener;
    {
        BatchService service;
        ASSERT_TRUE(service.start([&](std::stop_token stop) {
            opened.wait();
            sawStop = stop.stop_requested();
            ended = true;
        }));
        // Opened only once the service is being destroyed, or after.
        opener = std::jthread([&gate] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            gate.set_value();
        });
    }
    EXPECT_TRUE(ended);
    EXPECT_FALSE(sawStop);
}

}  // namespace
}  // namespace quorlin
