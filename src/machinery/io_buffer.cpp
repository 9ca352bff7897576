#include "machinery/io_buffer.h"

#include <cstdlib>

#include "runtime/platform_file.h"

namespace {

constexpr size_t kBlockSize = 2 * kIoBufferSize;
constexpr int kMaxFree = 32;

unsigned char* freeBuffers[kMaxFree];
int freeCount = 0;

// A block of kBlockSize bytes, never given back. Where huge pages back memory the block
// starts on one; Windows's C library has no aligned allocation that malloc's free takes,
// and no huge pages to align for.
void* AllocateBlock() {
#if defined(_WIN32)
    return std::malloc(kBlockSize);
#else
    return std::aligned_alloc(kBlockSize, kBlockSize);
#endif
}

}  // namespace

unsigned char* TakeIoBuffer() {
    if (freeCount == 0) {
        void* block = AllocateBlock();
        if (block == nullptr) return nullptr;
        platform::AdviseHugePages(block, kBlockSize);
        unsigned char* bytes = static_cast<unsigned char*>(block);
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
