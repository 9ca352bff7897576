// The file that a failure of the run concerns, and why, for the line that names it on
// standard error: the path as the run used it, and either the system's reason for the
// call that failed or, for a file that ends early, how far it reaches of the bytes its
// counts give.
#pragma once

#include <cstdint>
#include <string>

class ByteReader;
class ByteWriter;
class ViewReader;
class InputView;

struct FileFault {
    const std::string* path = nullptr;  // null: the failure concerns no file
    const char* call = nullptr;         // "cannot open", ..., with error; null: ends early
    int error = 0;
    uint64_t have = 0;  // a file that ends early: its bytes, of the need its counts give
    uint64_t need = 0;
    const char* reason = nullptr;  // or the reason in words already
};

FileFault CallFault(const std::string& path, const char* call, int error);
// A read that did not get its bytes: the system's error, or else the file ends early.
FileFault ReadFault(const std::string& path, const InputView& view, uint64_t need);
FileFault ReadFault(const std::string& path, const ViewReader& reader, uint64_t need);
FileFault ReadFault(const std::string& path, const ByteReader& reader, uint64_t need);
FileFault WriteFault(const std::string& path, const ByteWriter& writer);

// The bytes a map of n entries takes: the count first when base is 1, none when it is
// 0; n entries when its first word did not read (base < 0).
uint64_t MapBytes(int64_t n, int64_t base);

// Quits with the design's message, and the line for fault when it names a file.
[[noreturn]] void QuitOver(int rc, const char* message, const FileFault& fault);

// Opens an input, or creates an output, or quits with 5 and message, naming the file.
void OpenInput(InputView& view, const std::string& path, const char* message);
void OpenInput(ByteReader& reader, const std::string& path, const char* message);
void CreateOutput(ByteWriter& writer, const std::string& path, const char* message);
