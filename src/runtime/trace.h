// Trace records: a name and three levels (display, log, debug) per manager or tool.
#pragma once

#include <cstdint>

struct TraceRecord {
    char name[64];
    int16_t display;
    int16_t log;
    int16_t debug;
};

// The frame's own records, with their levels before the system manager starts.
extern TraceRecord FioMgrTrace;  // "FioMgr" 0 0 0
extern TraceRecord SysMgrTrace;  // "SysMgr" 1 1 0: the run's levels
extern TraceRecord ArgMgrTrace;  // "ArgMgr" 0 0 0
extern TraceRecord DspMgrTrace;  // "DspMgr" 0 0 0
extern TraceRecord LogMgrTrace;  // "LogMgr" 0 0 0
extern TraceRecord BitMgrTrace;  // "BitMgr" 0 0 0

class LogMgr;

// The trace-level step of the system manager's start: the run's levels go to 0 and
// are copied into every record of the routine list and into the DspMgr, FioMgr and
// BitMgr records; the trace table is logged only at a run log level of 2 or more.
void ApplyTraceLevels(TraceRecord* const* routines, int count, LogMgr& log);
