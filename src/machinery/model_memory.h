// Allocation of large tables (model data, the prototype store). A request that cannot be
// met (a size that overflows, more than the memory the machine has available, or a
// refused allocation) yields null instead of a process that is later killed for
// touching memory it was only promised.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes for count items of itemSize bytes, or 0 with false when the product overflows.
bool ByteCount(uint64_t count, uint64_t itemSize, size_t& bytes);

// malloc for model data, within the memory budget; at least one byte is allocated so
// that an empty table is still present. Null on failure.
void* ModelAlloc(size_t bytes);
// realloc within the budget; on failure the old block stays as it was and null is
// returned. oldBytes is the size of block as it was allocated.
void* ModelRealloc(void* block, size_t oldBytes, size_t newBytes);
void ModelFree(void* block, size_t bytes);

// A block of at least bytes that a large size lets start and end on huge page
// boundaries, so that it can be backed by huge pages throughout (the extra room is
// never touched). raw and rawBytes are what ModelFree takes back. Null when the
// memory cannot be had.
unsigned char* ModelAllocHuge(size_t bytes, void*& raw, size_t& rawBytes);
