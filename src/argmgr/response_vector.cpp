/*
 * Builds a null-ended table of malloc'd C strings and frees it as a whole. Allocate drops the old
 * table and must succeed before Set can fill entries; Swap lets a caller finish a new table aside
 * before giving up the old.
 */
#include "argmgr/response_vector.h"

#include <cstdlib>
#include <cstring>
#include <utility>

bool ResponseVector::Allocate(int count) {
    Release();
    if (count < 1) return false;
    // One pointer more than count: for 3 entries 4 are zeroed, and the last stays null.
    entries_ = static_cast<char**>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
    if (entries_ == nullptr) return false;
    count_ = count;
    return true;
}

bool ResponseVector::Set(int index, const char* text, size_t length) {
    if (index < 0 || index >= count_) return false;
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    std::free(entries_[index]);
    entries_[index] = copy;
    return true;
}

void ResponseVector::Swap(ResponseVector& other) {
    std::swap(entries_, other.entries_);
    std::swap(count_, other.count_);
}

void ResponseVector::Release() {
    if (entries_ != nullptr) {
        for (int i = 0; i < count_; ++i) std::free(entries_[i]);
        std::free(entries_);
    }
    entries_ = nullptr;
    count_ = 0;
}
