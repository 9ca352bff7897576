/*
 * Captures a stanza object's saved form in memory and screens texts for bytes that saving alters.
 */
#include "stanza_text.h"

#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"

namespace fuzzsupport {

std::string WrittenText(Stanza& s) {
    char* data = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&data, &size);
    Check(stream != nullptr, "open_memstream");
    Check(s.writeall(stream) == 0, "writeall to memory failed");
    // Closing flushes the stream; only then are data and size valid, and the buffer is ours to
    // free.
    std::fclose(stream);
    std::string text(data, size);
    std::free(data);
    return text;
}

bool HasUnsavedBytes(const std::string& text) {
    return text.find('\r') != std::string::npos || text.find('\0') != std::string::npos;
}

}  // namespace fuzzsupport
