/*
 * Hands out task numbers under one mutex and runs the tasks outside it. ForEach queues a Group
 * held on its own stack, then the caller and the members in Serve take numbers through Claim and
 * report through Finish. The group leaves waiting_ at its last claim, and ForEach returns once
 * done reaches n.
 */
#include "work_crew.h"

#include <algorithm>
#include <cstdlib>

#include "runtime/platform.h"

int32_t QuantizeThreads() {
    int32_t cores = std::max(1, platform::UsableProcessors());
    if (const char* limit = std::getenv("TAMRILL_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(limit, &end, 10);
        if (end != limit && *end == '\0' && n > 0) cores = int32_t(std::min<long>(cores, n));
    }
    return cores;
}

Crew::Crew(int32_t threads) {
    for (int32_t t = 1; t < threads; ++t) members_.emplace_back([this] { Serve(); });
}

Crew::~Crew() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    work_.notify_all();
    for (std::thread& member : members_) member.join();
}

int32_t Crew::Claim(Group* group) {
    const int32_t i = group->next++;
    if (group->next == group->n) {
        // Searched for, since a newer group may have been pushed in front since this one was
        // chosen.
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), group));
    }
    return i;
}

void Crew::Finish(Group* group) {
    if (++group->done == group->n) finished_.notify_all();
}

void Crew::ForEach(int32_t n, const std::function<void(int32_t)>& task) {
    if (members_.empty() || n <= 1) {
        for (int32_t i = 0; i < n; ++i) task(i);
        return;
    }
    Group group;
    group.task = &task;
    group.n = n;
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_.push_front(&group);
    work_.notify_all();
    // The caller claims from its own group alone, so a ForEach nested in a task advances even when
    // every member is busy.
    while (group.next < group.n) {
        const int32_t i = Claim(&group);
        lock.unlock();
        task(i);
        lock.lock();
        Finish(&group);
    }
    finished_.wait(lock, [&] { return group.done == group.n; });
}

void Crew::Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
        // Reached with nothing waiting only when closing_ is set; groups still queued are served
        // first.
        if (waiting_.empty()) return;
        Group* group = waiting_.front();
        const int32_t i = Claim(group);
        lock.unlock();
        (*group->task)(i);
        lock.lock();
        Finish(group);
    }
}
