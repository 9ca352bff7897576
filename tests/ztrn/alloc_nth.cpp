// Preloaded into the tool by the allocation sweep: makes one allocation of the run fail,
// counting every malloc, calloc and realloc call from the start of the process.
//
// TAMRILL_TEST_FAIL_NTH=N: the N-th call fails (1: the first); 0 or unset fails none.
// TAMRILL_TEST_COUNT_FILE=PATH: at exit, the number of calls made is written to the file
// PATH as decimal text.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
}

namespace {

unsigned long long calls = 0;
unsigned long long failAt = 0;
const char* countFile = nullptr;
bool ready = false;

// Read once, on the first call: getenv itself does not allocate.
void Setup() {
    ready = true;
    if (const char* text = std::getenv("TAMRILL_TEST_FAIL_NTH")) {
        failAt = std::strtoull(text, nullptr, 10);
    }
    countFile = std::getenv("TAMRILL_TEST_COUNT_FILE");
}

bool Fails() {
    if (!ready) Setup();
    return ++calls == failAt;
}

__attribute__((destructor)) void ReportCount() {
    if (countFile == nullptr) return;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%llu", calls);
    const int fd = ::open(countFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (n > 0) (void)!::write(fd, text, size_t(n));
    ::close(fd);
}

}  // namespace

extern "C" {

// A failed call sets errno as the C library's own does: the thread library, for one,
// relies on it.
void* malloc(size_t size) {
    return Fails() ? (errno = ENOMEM, nullptr) : __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    return Fails() ? (errno = ENOMEM, nullptr) : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
    return Fails() ? (errno = ENOMEM, nullptr) : __libc_realloc(block, size);
}
}
