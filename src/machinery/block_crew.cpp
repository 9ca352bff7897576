/*
 * Shares the blocks of a plan between two threads while keeping the writes in plan order. Each
 * worker loops through Take, which gives out a block and its index under the mutex, then the make
 * function, which runs unlocked, then Put, which holds the write back until the turn counter
 * reaches that index. Start enlists the helper, Ready raises the count of ready units, and Finish
 * turns the caller into a worker and waits for the helper.
 */
#include "machinery/block_crew.h"

#include <cerrno>

#include "machinery/byte_writer.h"
#include "machinery/io_buffer.h"

namespace {

// How long a wait spins before it sleeps, a few microseconds: a short wait for the
// other thread's block is met awake, a longer one asleep, which leaves the processor to
// other work on a busy machine.
constexpr int kSpins = 1 << 9;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

BlockCrew::BlockCrew(BlockSource& plan, int fd, MakeFn make) : plan_(plan), fd_(fd), make_(make) {}

BlockCrew::~BlockCrew() {
    // A helper still at work uses this object and its buffer, so it is waited for here. The ready
    // count stays as it was, and without a buffer the caller makes no block.
    if (helper_ != nullptr) Finish(ready_, nullptr);
}

bool BlockCrew::Start(HelperThread& helper, size_t capacity) {
    if (helper_ != nullptr || !helper.Running() || capacity > kIoBufferSize) return false;
    helperBuffer_ = TakeIoBuffer();
    if (helperBuffer_ == nullptr) return false;
    helper_ = &helper;
    helper.Post(RunHelper, this);
    return true;
}

void BlockCrew::RunHelper(void* self) {
    BlockCrew* crew = static_cast<BlockCrew*>(self);
    crew->Work(crew->helperBuffer_);
}

void BlockCrew::Ready(uint64_t ready) {
    {
        // Storing under the mutex closes the gap between a waiter's test and its sleep, where the
        // notification would otherwise be lost.
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.store(ready, std::memory_order_release);
    }
    readyChanged_.notify_all();
}

void BlockCrew::Finish(uint64_t ready, unsigned char* buffer) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_.store(ready, std::memory_order_release);
        done_.store(true, std::memory_order_release);
    }
    readyChanged_.notify_all();
    if (buffer != nullptr) Work(buffer);
    if (helper_ != nullptr) {
        helper_->Wait();
        helper_ = nullptr;
        // The helper may be making or writing a block in this buffer until Wait returns.
        GiveBackIoBuffer(helperBuffer_);
        helperBuffer_ = nullptr;
    }
}

bool BlockCrew::Failed(OutBlock& block, int& error) const {
    const bool failed = failed_.load(std::memory_order_acquire);
    if (failed) {
        block = failedBlock_;
        error = failedError_;
    }
    return failed;
}

uint64_t BlockCrew::Unwritten() const {
    return haveNext_ ? next_.start : plan_.start();
}

void BlockCrew::Work(unsigned char* buffer) {
    OutBlock block;
    uint64_t index = 0;
    while (Take(block, index)) {
        make_(block, buffer);
        Put(block, index, buffer);
    }
}

bool BlockCrew::Take(OutBlock& block, uint64_t& index) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (failed_.load(std::memory_order_acquire)) return false;
        if (!haveNext_) {
            if (!plan_.Next(next_)) return false;
            haveNext_ = true;
        }
        // With 5 units ready, numbered 0 to 4, a block with trigger 4 goes out and one with
        // trigger 5 waits. Testing this before done_ lets blocks already triggered go out after
        // Finish.
        if (next_.trigger < ready_.load(std::memory_order_acquire)) {
            block = next_;
            haveNext_ = false;
            index = taken_++;
            return true;
        }
        if (done_.load(std::memory_order_acquire)) return false;
        // Copied under the lock, since the other thread may take and replace next_ during the
        // wait; the loop then starts over for the same reason.
        const uint64_t trigger = next_.trigger;
        lock.unlock();
        WaitForUnit(trigger);
        lock.lock();
    }
}

void BlockCrew::WaitForUnit(uint64_t trigger) {
    const auto arrived = [&] {
        return trigger < ready_.load(std::memory_order_acquire) ||
               done_.load(std::memory_order_acquire);
    };
    for (int spin = 0; spin < kSpins; ++spin) {
        if (arrived()) return;
        Pause();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    readyChanged_.wait(lock, arrived);
}

void BlockCrew::WaitForTurn(uint64_t index) {
    const auto mine = [&] { return turn_.load(std::memory_order_acquire) == index; };
    for (int spin = 0; spin < kSpins; ++spin) {
        if (mine()) return;
        Pause();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    turnChanged_.wait(lock, mine);
}

void BlockCrew::Put(const OutBlock& block, uint64_t index, const unsigned char* data) {
    WaitForTurn(index);
    // Only the block whose turn it is writes, and after a failure nothing more is.
    const bool skip = failed_.load(std::memory_order_acquire);
    if (!skip && !WriteFully(fd_, data, size_t(block.end - block.start))) {
        // Only the thread whose turn it is gets here, so these fields need no lock; the release
        // store of failed_ publishes them.
        failedBlock_ = block;
        failedError_ = errno;
        failed_.store(true, std::memory_order_release);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The turn moves on after a failed or skipped write too, or the thread holding the next
        // index would wait forever.
        turn_.store(index + 1, std::memory_order_release);
    }
    turnChanged_.notify_all();
}
