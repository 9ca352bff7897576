/*
 * Finds the training directory and opens the run log under it for appending, so earlier runs'
 * lines stay.
 */
#include <cstdio>

#include "runtime/logmgr.h"
#include "runtime/settings.h"
#include "sysmgr/sysmgr.h"

std::string TrainingDirectory() {
    char name[] = "SPCH_TRN";
    const char* dir = GetSetting(name);
    return dir != nullptr ? dir : "./";
}

void OpenRunLog(LogMgr& log, const SysMgr& mgr, const char* firstLine) {
    // Without the setting, a run named abc logs to .//abc/abc.log.
    std::string path = TrainingDirectory() + "/" + mgr.name + "/" + mgr.name + ".log";
    if (log.Open(path.c_str(), "a") != 0) return;
    std::fprintf(log.Stream(), "%s\n", firstLine);
}
