#include "batch/batch_service.hpp"

#include <new>
#include <utility>

namespace quorlin {

BatchService::~BatchService() { joinAll(); }

std::expected<std::stop_source, std::error_code> BatchService::start(Job job) {
    const std::lock_guard lock(mutex_);
    // Threads whose jobs have returned are only finishing; joining them here keeps the list short.
    running_.remove_if([](Running& running) {
        if (!running.ended) return false;
        running.thread.join();
        return true;
    });
    Running& running = running_.emplace_back();
    try {
        running.thread = std::jthread([job = std::move(job), &ended = running.ended](std::stop_token stop) {
            job(std::move(stop));
            ended = true;
        });
    } catch (const std::system_error& error) {
        running_.pop_back();
        return std::unexpected(error.code());
    } catch (const std::bad_alloc&) {
        running_.pop_back();
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
    return running.thread.get_stop_source();
}

void BatchService::stopAll() {
    const std::lock_guard lock(mutex_);
    for (Running& running : running_) running.thread.request_stop();
}

void BatchService::joinAll() {
    std::list<Running> joining;
    {
        const std::lock_guard lock(mutex_);
        joining.splice(joining.end(), running_);
    }
    // Joined outside the lock, so that jobs may still be started meanwhile (they are joined by a
    // later call).
    for (Running& running : joining) running.thread.join();
}

}  // namespace quorlin
