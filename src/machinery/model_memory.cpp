#include "machinery/model_memory.h"

#include <cstdlib>

#include "runtime/platform_file.h"

namespace {

// The memory the machine can give the run without swapping (on Linux MemAvailable when
// the kernel reports it, else the physical memory; on Windows no more than the process
// can address), or no limit when the system does not tell.
uint64_t MachineBudget() {
    const uint64_t budget = platform::AvailableMemory();
    return budget != 0 ? budget : UINT64_MAX;
}

// Bytes of model data held now, counted against the budget.
uint64_t held = 0;

// Large model blocks are advised to be backed by huge pages, which spares the faults
// of touching them page by page. The advice covers the whole mapping of the block, so
// that its growth by remapping stays possible.
void AdviseLargeBlock(void* block, size_t bytes) {
    constexpr size_t kLarge = size_t{2} << 20;
    if (bytes < kLarge) return;
    const uintptr_t page = uintptr_t(platform::PageSize());
    const uintptr_t start = reinterpret_cast<uintptr_t>(block) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes + page - 1) & ~(page - 1);
    platform::AdviseHugePages(reinterpret_cast<void*>(start), size_t(end - start));
}

bool Fits(uint64_t extra) {
    static const uint64_t budget = MachineBudget();
    return extra <= budget && held <= budget - extra;
}

}  // namespace

bool ByteCount(uint64_t count, uint64_t itemSize, size_t& bytes) {
    uint64_t product = 0;
    if (__builtin_mul_overflow(count, itemSize, &product) || product > SIZE_MAX) {
        bytes = 0;
        return false;
    }
    bytes = static_cast<size_t>(product);
    return true;
}

void* ModelAlloc(size_t bytes) {
    if (bytes == 0) bytes = 1;
    if (!Fits(bytes)) return nullptr;
    void* block = std::malloc(bytes);
    if (block == nullptr) return nullptr;
    held += bytes;
    AdviseLargeBlock(block, bytes);
    return block;
}

void* ModelRealloc(void* block, size_t oldBytes, size_t newBytes) {
    if (newBytes == 0) newBytes = 1;
    if (newBytes > oldBytes && !Fits(newBytes - oldBytes)) return nullptr;
    void* grown = std::realloc(block, newBytes);
    if (grown == nullptr) return nullptr;
    held = held - oldBytes + newBytes;
    AdviseLargeBlock(grown, newBytes);
    return grown;
}

void ModelFree(void* block, size_t bytes) {
    if (block == nullptr) return;
    std::free(block);
    held -= bytes == 0 ? 1 : bytes;
}

unsigned char* ModelAllocHuge(size_t bytes, void*& raw, size_t& rawBytes) {
    constexpr size_t kHugePage = size_t{2} << 20;
    constexpr size_t kAlignmentRoom = 2 * kHugePage;
    size_t total = bytes;
    if (bytes >= kHugePage && __builtin_add_overflow(bytes, kAlignmentRoom, &total)) {
        return nullptr;
    }
    void* block = ModelAlloc(total);
    if (block == nullptr) return nullptr;
    raw = block;
    rawBytes = total;
    uintptr_t start = reinterpret_cast<uintptr_t>(block);
    if (total != bytes) start = (start + kHugePage - 1) & ~(kHugePage - 1);
    return reinterpret_cast<unsigned char*>(start);
}
