/*
 * Keeps free buffers on a fixed stack: taking pops the top, an empty stack is first refilled with
 * both halves of a new block, and giving back pushes. The stack and its count are plain statics
 * without a lock, so calls must not overlap between threads.
 */
#include "machinery/io_buffer.h"

#include <sys/mman.h>

#include <cstdlib>

namespace {

constexpr size_t kBlockSize = 2 * kIoBufferSize;
constexpr int kMaxFree = 32;

unsigned char* freeBuffers[kMaxFree];
int freeCount = 0;

}  // namespace

unsigned char* TakeIoBuffer() {
    if (freeCount == 0) {
        void* block = std::aligned_alloc(kBlockSize, kBlockSize);
        if (block == nullptr) return nullptr;
        madvise(block, kBlockSize, MADV_HUGEPAGE);
        unsigned char* bytes = static_cast<unsigned char*>(block);
        // The upper half is pushed first, so the lower one is handed out first.
        freeBuffers[freeCount++] = bytes + kIoBufferSize;
        freeBuffers[freeCount++] = bytes;
    }
    return freeBuffers[--freeCount];
}

size_t TakeIoBufferOr(unsigned char*& buffer, unsigned char* fallback, size_t fallbackSize) {
    buffer = TakeIoBuffer();
    if (buffer != nullptr) return kIoBufferSize;
    buffer = fallback;
    return fallbackSize;
}

void GiveBackIoBuffer(unsigned char* buffer) {
    // Beyond the list's room a buffer is simply kept until the process ends.
    if (buffer != nullptr && freeCount < kMaxFree) freeBuffers[freeCount++] = buffer;
}
