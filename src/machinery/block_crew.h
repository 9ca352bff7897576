// Makes and writes the blocks of an output with two threads: the caller and a helper.
// The blocks of a plan are taken in order by whichever thread is free, once the
// units they need are ready; each thread makes its block in its own buffer and
// writes it itself when every block before it has been written. The file is thus
// written front to back in the plan's blocks, while the kernel's copy of one block
// overlaps the making of the next. After a block fails to be written, no later block
// is written.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "machinery/helper_thread.h"

// A block of output bytes [start, end), which can be made once the unit (a record, say)
// numbered trigger is ready. tag is its source's word about it, carried through as is.
struct OutBlock {
    uint64_t start;
    uint64_t end;
    uint64_t trigger;
    int tag;
};

// The blocks of an output, front to back.
class BlockSource {
  public:
    // The next block; false when no more are to be written as blocks.
    virtual bool Next(OutBlock& block) = 0;
    // Output offset of the first byte not in a block given by Next so far.
    virtual uint64_t start() const = 0;

  protected:
    ~BlockSource() = default;
};

class BlockCrew {
  public:
    // Makes the output bytes [block.start, block.end) into `into`.
    using MakeFn = void (*)(const OutBlock& block, unsigned char* into);

    // The crew takes the blocks of plan, which it alone advances until Finish.
    BlockCrew(BlockSource& plan, int fd, MakeFn make);
    ~BlockCrew();
    BlockCrew(const BlockCrew&) = delete;
    BlockCrew& operator=(const BlockCrew&) = delete;

    // Sets helper to work with a buffer of its own for blocks of up to capacity bytes;
    // false (and the caller makes every block) when the helper does not run or its
    // buffer cannot be had.
    bool Start(HelperThread& helper, size_t capacity);
    // Units 0 ... ready - 1 are ready: the blocks they trigger can be made.
    void Ready(uint64_t ready);
    // No unit after ready - 1 will be ready. The caller takes its share of the
    // blocks, making them in buffer, until all are written; then the helper ends.
    void Finish(uint64_t ready, unsigned char* buffer);

    // After Finish: the first block that failed to be written, if any, and the system's
    // error of its write.
    bool Failed(OutBlock& block, int& error) const;
    // After Finish: the output offset of the first byte that no block has written.
    uint64_t Unwritten() const;

  private:
    static void RunHelper(void* self);
    void Work(unsigned char* buffer);
    bool Take(OutBlock& block, uint64_t& index);
    void Put(const OutBlock& block, uint64_t index, const unsigned char* data);
    // Waits until the unit trigger is ready or no more will be.
    void WaitForUnit(uint64_t trigger);
    // Waits until block index may be written.
    void WaitForTurn(uint64_t index);

    BlockSource& plan_;
    const int fd_;
    const MakeFn make_;

    // The plan and the hand-out are under the mutex; the waits first spin on the
    // atomics, then sleep on the conditions.
    std::mutex mutex_;
    std::condition_variable readyChanged_;
    std::condition_variable turnChanged_;
    std::atomic<uint64_t> ready_{0};
    std::atomic<bool> done_{false};
    OutBlock next_{};  // the next block of the plan, when taken from it
    bool haveNext_ = false;
    uint64_t taken_ = 0;             // blocks handed out
    std::atomic<uint64_t> turn_{0};  // the block whose write is next
    std::atomic<bool> failed_{false};
    OutBlock failedBlock_{};  // written before failed_ is set, as is failedError_
    int failedError_ = 0;

    HelperThread* helper_ = nullptr;  // while it works for the crew
    unsigned char* helperBuffer_ = nullptr;
};
