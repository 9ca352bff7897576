// The argument vector built from a response file: entry 0 the program name, one entry per
// line piece, and a null entry after the last. It owns the table and every text, and is
// built from the C allocator so that a failed allocation can be answered with a code.
#pragma once

#include <cstddef>

class ResponseVector {
  public:
    ResponseVector() = default;
    ResponseVector(const ResponseVector&) = delete;
    ResponseVector& operator=(const ResponseVector&) = delete;
    ~ResponseVector() { Release(); }

    // Exchanges the contents of two vectors.
    void Swap(ResponseVector& other);

    // Replaces the vector by one of count empty (null) entries; false when memory runs
    // out, leaving the vector empty.
    bool Allocate(int count);
    // Stores a terminated copy of the length bytes at text as entry index; false when
    // memory runs out.
    bool Set(int index, const char* text, size_t length);
    void Release();

    char** Entries() const { return entries_; }
    int Count() const { return count_; }

  private:
    char** entries_ = nullptr;
    int count_ = 0;
};
