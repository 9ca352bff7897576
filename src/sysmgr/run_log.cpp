/*
 * Names the run's log and opens it for appending, so earlier lines stay; a failed open skips the
 * first line.
 */
#include <cstdio>

#include "runtime/logmgr.h"
#include "runtime/settings.h"
#include "sysmgr/sysmgr.h"

std::string SysMgr::RunLogPath() const {
    return ::RunLogPath(name);
}

void OpenRunLog(LogMgr& log, const SysMgr& mgr, const char* firstLine) {
    const std::string path = mgr.RunLogPath();
    if (log.Open(path.c_str(), "a") != 0) return;
    std::fprintf(log.Stream(), "%s\n", firstLine);
}
