/*
 * Holds the trace records and sets their levels at start: SysMgrTrace is zeroed first and then
 * serves as the source for the listed routines and the fixed manager records. ArgMgrTrace and
 * LogMgrTrace change only if the list names them.
 */
#include "runtime/trace.h"

#include "runtime/logmgr.h"

TraceRecord FioMgrTrace = {"FioMgr", 0, 0, 0};
TraceRecord SysMgrTrace = {"SysMgr", 1, 1, 0};
TraceRecord ArgMgrTrace = {"ArgMgr", 0, 0, 0};
TraceRecord DspMgrTrace = {"DspMgr", 0, 0, 0};
TraceRecord LogMgrTrace = {"LogMgr", 0, 0, 0};
TraceRecord BitMgrTrace = {"BitMgr", 0, 0, 0};

namespace {

// Only the levels are copied; the target keeps its name.
void CopyLevels(TraceRecord& to, const TraceRecord& from) {
    to.display = from.display;
    to.log = from.log;
    to.debug = from.debug;
}

}  // namespace

void ApplyTraceLevels(TraceRecord* const* routines, int count, LogMgr& log) {
    // This must come before the copies below, or they would spread the initial levels of 1.
    SysMgrTrace.display = 0;
    SysMgrTrace.log = 0;
    SysMgrTrace.debug = 0;
    for (int i = 0; i < count; ++i) {
        // The list may hold null entries, which are passed over.
        if (routines[i] != nullptr) CopyLevels(*routines[i], SysMgrTrace);
    }
    DspMgrTrace.display = 0;
    DspMgrTrace.log = SysMgrTrace.log;
    DspMgrTrace.debug = SysMgrTrace.debug;
    CopyLevels(FioMgrTrace, SysMgrTrace);
    CopyLevels(BitMgrTrace, SysMgrTrace);

    if (SysMgrTrace.log < 2) return;
    log.Header("System Trace Parameters");
    log.Log("%-24s %s", "Routine", "Display  Log  Debug");
    log.Flush();
    for (int i = 0; i < count; ++i) {
        const TraceRecord* r = routines[i];
        if (r == nullptr) continue;
        log.Log("%-24s   %3d    %3d   %3d", r->name, r->display, r->log, r->debug);
        log.Flush();
    }
    log.Blank(1);
}
