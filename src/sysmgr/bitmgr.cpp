/*
 * Sets the memory counters to their starting values and writes them to the log when the trace
 * level asks for it.
 */
#include "runtime/logmgr.h"
#include "sysmgr/sysmgr.h"

void BitMgr::StartUp() {
    reserved = 0;
    current = 16;
    peak = 16;
    total = 16;
}

void BitMgr::Report(LogMgr& log) const {
    if (BitMgrTrace.log < 2) return;
    log.Header("Dynamic Memory Usage");
    log.Log("%-24s Current: %ld / Peak: %ld / Total: %ld\n", "Bytes", static_cast<long>(current),
            static_cast<long>(peak), static_cast<long>(total));
    log.Flush();
}
