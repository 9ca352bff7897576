#include "model/outcome.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "runtime/platform_file.h"

std::string SystemReason(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

std::string OutcomeText(const char* program, const Outcome& outcome) {
    std::string text = std::string(program) + ": ";
    if (!outcome.path.empty()) text += outcome.path + ": ";
    return text + outcome.reason;
}

int Report(const char* program, const Outcome& outcome) {
    if (outcome.ok()) return kExitOk;
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", OutcomeText(program, outcome).c_str());
    return outcome.status;
}

namespace {

// The message is made before it is needed: with no memory left, nothing is allocated
// then. 80 bytes hold any program name a command is built under.
char outOfMemory[128];

void OutOfMemory() {
    const size_t n = std::strlen(outOfMemory);
    // Standard output may hold a part of a line: it is left unflushed, and the status
    // says the output is not whole.
    platform::WriteStandardError(outOfMemory, n);
    std::_Exit(kExitNoMemory);
}

}  // namespace

void EndOnFailedAllocation(const char* program) {
    std::snprintf(outOfMemory, sizeof outOfMemory, "%.80s: out of memory\n", program);
    std::set_new_handler(OutOfMemory);
}

void EndAsOutOfMemory() {
    if (const std::new_handler handler = std::get_new_handler()) handler();
    std::abort();
}
