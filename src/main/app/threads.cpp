/*
 * Starts threads either detached or kept until join_all. Both go through spawn, which raises
 * PnpListener and DiskLane threads' priority inside the new thread before its body runs, and ends
 * the process if a thread cannot be created.
 */
#include "app/threads.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/thread_priority.hpp"

namespace mwb::app {

void fail_to_spawn_thread() {
    std::fputs("failed to spawn thread\n", stderr);
    std::fflush(stderr);
    std::abort();
}

namespace {

// The listener and the disk guard's lanes run above normal priority: the
// protection is not held behind other work on a busy machine.
bool protects(ThreadRole role) { return role == ThreadRole::PnpListener || role == ThreadRole::DiskLane; }

std::thread spawn(ThreadRole role, std::function<void()> body) {
    try {
        if (protects(role)) {
            return std::thread([body = std::move(body)] {
                platform::raise_current_thread_priority();
                body();
            });
        }
        return std::thread(std::move(body));
    } catch (const std::system_error&) {
        fail_to_spawn_thread();
    }
}

}  // namespace

void DetachedThreads::start(ThreadRole role, std::function<void()> body) { spawn(role, std::move(body)).detach(); }

void KeptThreads::start(ThreadRole role, std::function<void()> body) {
    // The body sets this shared flag as its last step, so joining a flagged thread waits only for
    // the lambda to return.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    std::erase_if(threads_, [](Kept& k) {
        if (!k.ended->load()) return false;
        k.thread.join();
        return true;
    });
    threads_.push_back({spawn(role,
                              [body = std::move(body), ended] {
                                  body();
                                  ended->store(true);
                              }),
                        ended});
}

void KeptThreads::join_all() {
    std::vector<Kept> threads;
    {
        std::lock_guard lock(mutex_);
        // Joining after swapping out under the lock keeps a body that calls start while ending
        // from blocking forever on the mutex.
        threads.swap(threads_);
    }
    for (auto& k : threads) {
        if (k.thread.joinable()) k.thread.join();
    }
}

}  // namespace mwb::app
