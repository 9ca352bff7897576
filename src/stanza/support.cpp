// The library's allocator, record freeing, error log and test hooks.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "runtime/logmgr.h"
#include "stanza/internal.h"

namespace {

// Both hooks count calls down from the armed number, and 0 means disarmed.
long allocCountdown = 0;  // the armed allocation fails when this reaches 0
bool allocFailed = false;

stanza_seam::SaveStep saveStep = stanza_seam::SaveStep::None;
long saveCountdown = 0;
bool saveFailed = false;

}  // namespace

namespace stanza_seam {

void FailAllocation(long nth) {
    allocCountdown = nth > 0 ? nth : 0;
    allocFailed = false;
}

bool AllocationFailed() {
    return allocFailed;
}

void FailSaveStep(SaveStep step, long nth) {
    saveStep = nth > 0 ? step : SaveStep::None;
    saveCountdown = nth;
    saveFailed = false;
}

bool SaveStepFailed() {
    return saveFailed;
}

void Disarm() {
    FailAllocation(0);
    FailSaveStep(SaveStep::None);
}

}  // namespace stanza_seam

namespace stanza_impl {

void* Allocate(std::size_t n) {
    // After FailAllocation(3) two calls succeed, the third returns null, and the counter rests at
    // 0, so later calls reach malloc again.
    if (allocCountdown > 0 && --allocCountdown == 0) {
        allocFailed = true;
        return nullptr;
    }
    return std::malloc(n);
}

void Release(void* p) {
    std::free(p);
}

void FreeLine(tag_line* line) {
    if (!line) return;
    // Text without FL_OWNED is not this line's to free, so it is left alone.
    if (line->flags & FL_OWNED) Release(line->text);
    Delete(line);
}

void FreeRecord(StanzaData* record) {
    if (!record) return;
    if (record->tag_lines) {
        // Goes over all maxlines slots, not just those in use; FreeLine skips the null ones.
        for (std::int32_t i = 0; i < record->maxlines; ++i) FreeLine(record->tag_lines[i]);
        Release(record->tag_lines);
    }
    if (record->flags & FL_OWNED) Release(record->text);
    Delete(record);
}

void LogError(const char* format, ...) {
    if (!GlobalLog) return;
    char small[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < sizeof small) {
        // Logged through "%s", so a percent sign in the finished text is not taken as a format.
        GlobalLog->Log("%s", small);
        return;
    }
    // Long texts (paths, values) are logged whole.
    char* text = static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1));
    // Without memory for the whole text, its first 511 characters are logged.
    if (!text) {
        GlobalLog->Log("%s", small);
        return;
    }
    // The first pass used args up, so the second formatting needs a fresh va_start.
    va_start(args, format);
    std::vsnprintf(text, static_cast<std::size_t>(n) + 1, format, args);
    va_end(args);
    GlobalLog->Log("%s", text);
    std::free(text);
}

bool SaveStepFails(stanza_seam::SaveStep step) {
    if (saveStep != step || saveCountdown <= 0) return false;
    // Only the armed step counts down: with Write armed at 2, the first Write passes and the
    // second fails, then the hook disarms itself.
    if (--saveCountdown > 0) return false;
    saveStep = stanza_seam::SaveStep::None;
    saveFailed = true;
    errno = step == stanza_seam::SaveStep::Rename ? EIO : ENOSPC;
    return true;
}

}  // namespace stanza_impl
