// BatchService: owns the threads of a front end's batches and other background jobs.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

namespace quorlin {

// Runs batches, and the other background work of a front end, on threads that it owns. A job runs
// until it returns; it is only asked to stop (through its stop token), never interrupted. Every
// thread is joined: threads of ended jobs when the next job starts, the rest by joinAll or the
// destructor. Safe to use from any thread, except that no job may start, stop or join jobs.
class BatchService {
public:
    using Job = std::function<void(std::stop_token stop)>;

    BatchService() = default;
    BatchService(const BatchService&) = delete;
    BatchService& operator=(const BatchService&) = delete;
    // Waits for every job to end (joinAll); it does not ask them to stop.
    ~BatchService();

    // Starts `job` on a new thread. Returns the source of the job's stop token, through which its
    // owner may ask it to stop; fails with the system's error when no thread can be started.
    std::expected<std::stop_source, std::error_code> start(Job job);

    // Asks every running job to stop.
    void stopAll();

    // Waits until every job started so far has ended. The jobs it waits for are no longer asked to
    // stop by stopAll: a front end that may want to stop them meanwhile keeps their stop sources.
    void joinAll();

private:
    struct Running {
        std::jthread thread;
        std::atomic<bool> ended = false;
    };

    std::mutex mutex_;
    std::list<Running> running_;  // a list, so that a job's `ended` stays where its thread left it
};

}  // namespace quorlin
