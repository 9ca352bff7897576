/*
 * Prints labelled progress lines, flushing each so it shows at once even when output is buffered.
 */
#include "runtime/dspmgr.h"

#include <cstdio>

namespace {

const char* const kFormats[] = {
    " Version: %s\n", "    Step: %s\n", "Sequence: %s\n",
    " Process: %s\n", "  Status: %s\n", "%s\n",
};

}  // namespace

void DspMgr::Show(unsigned kind, const char* text) {
    // A kind of -1 arrives as 4294967295, so this one test keeps the index within kFormats.
    if (kind > Plain) return;
    std::printf(kFormats[kind], text);
    std::fflush(stdout);
}

void ShowStage(int level, int threshold, const char* sequence, const char* process) {
    if (!(threshold < level)) return;
    DspMgr::Show(DspMgr::Sequence, sequence);
    DspMgr::Show(DspMgr::Process, process);
}
