// Shared helpers of the stanza library: its allocator (with the allocation test hook),
// record freeing, the error log and the blank character class.
#pragma once

#include <cstddef>
#include <cstdio>
#include <new>

#include "stanza/stanza.h"
#include "stanza/stanza_seams.h"

namespace stanza_impl {

// Allocates n bytes, or returns null (also when the allocation test hook fires).
void* Allocate(std::size_t n);
void Release(void* p);

// A value-initialised object from Allocate, or null.
template <class T>
T* New() {
    void* p = Allocate(sizeof(T));
    return p ? new (p) T() : nullptr;
}

template <class T>
void Delete(T* p) {
    if (p) {
        p->~T();
        Release(p);
    }
}

// A table of n empty pointer slots, or null.
template <class T>
T** NewTable(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T*) - 1) return nullptr;
    void* p = Allocate(n ? n * sizeof(T*) : 1);
    if (!p) return nullptr;
    T** table = static_cast<T**>(p);
    for (std::size_t i = 0; i < n; ++i) table[i] = nullptr;
    return table;
}

// Frees a line and its own text.
void FreeLine(tag_line* line);
// Frees a record, its lines, its table and its own text.
void FreeRecord(StanzaData* record);

// Writes one entry to the global log.
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when the save step hook makes this occurrence of step fail; sets errno then.
bool SaveStepFails(stanza_seam::SaveStep step);

// Space, tab, vertical tab, form feed, carriage return. The line feed is not blank.
inline bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace stanza_impl
