/*
 * Makes the blocks of a plan on two threads, the caller's and a helper's, and writes them to one
 * file in plan order. Ready moves the mark that a block's trigger must lie below, and Finish sets
 * the last mark, lets the caller join the work and waits for the helper. Take numbers the blocks
 * under the mutex, they are made without it, and Put writes each one when its number comes up.
 */
#include "ztrn/block_crew.h"

#include "ztrn/byte_writer.h"
#include "ztrn/io_buffer.h"

BlockCrew::BlockCrew(const BlockPlan& plan, int fd, MakeFn make)
    : plan_(plan), fd_(fd), make_(make) {}

BlockCrew::~BlockCrew() {
    // The null buffer keeps this thread from making blocks; it only ends and joins the helper,
    // which uses members of this object.
    if (helperRunning_) Finish(ready_, nullptr);
}

bool BlockCrew::Start(size_t capacity) {
    if (helperRunning_ || capacity > kIoBufferSize) return false;
    helperBuffer_ = TakeIoBuffer();
    if (helperBuffer_ == nullptr) return false;
    if (!helper_.Start(RunHelper, this)) {
        GiveBackIoBuffer(helperBuffer_);
        helperBuffer_ = nullptr;
        return false;
    }
    helperRunning_ = true;
    return true;
}

void BlockCrew::RunHelper(void* self) {
    BlockCrew* crew = static_cast<BlockCrew*>(self);
    crew->Work(crew->helperBuffer_);
}

void BlockCrew::Ready(uint64_t ready) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_ = ready;
    }
    readyChanged_.notify_all();
}

void BlockCrew::Finish(uint64_t ready, unsigned char* buffer) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_ = ready;
        done_ = true;
    }
    readyChanged_.notify_all();
    if (buffer != nullptr) Work(buffer);
    if (helperRunning_) {
        helper_.Join();
        helperRunning_ = false;
        GiveBackIoBuffer(helperBuffer_);
        helperBuffer_ = nullptr;
    }
}

bool BlockCrew::Failed(OutBlock& block) const {
    if (failed_) block = failedBlock_;
    return failed_;
}

uint64_t BlockCrew::Unwritten() const {
    // A block held in next_ has already left the plan but nobody has taken it, so its start comes
    // first.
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
        if (failed_) return false;
        if (!haveNext_) {
            if (!plan_.Next(next_)) return false;
            haveNext_ = true;
        }
        // A trigger of 99 needs ready_ to be at least 100. This test precedes the one of done_, so
        // blocks that are ready are still handed out after Finish.
        if (next_.trigger < ready_) {
            block = next_;
            haveNext_ = false;
            index = taken_++;
            return true;
        }
        if (done_) return false;
        readyChanged_.wait(lock);
    }
}

void BlockCrew::Put(const OutBlock& block, uint64_t index, const unsigned char* data) {
    std::unique_lock<std::mutex> lock(mutex_);
    turnChanged_.wait(lock, [&] { return turn_ == index; });
    const bool skip = failed_;
    lock.unlock();
    // Only the block whose turn it is writes, so the write needs no lock.
    const bool written = skip || WriteFully(fd_, data, size_t(block.end - block.start));
    lock.lock();
    if (!written && !failed_) {
        failed_ = true;
        failedBlock_ = block;
    }
    // The turn moves on even after a failed or skipped write; a thread holding a later block would
    // otherwise wait forever.
    ++turn_;
    lock.unlock();
    turnChanged_.notify_all();
}
