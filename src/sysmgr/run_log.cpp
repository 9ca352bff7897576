#include <cstdio>

#include "runtime/logmgr.h"
#include "runtime/settings.h"
#include "sysmgr/sysmgr.h"

std::string TrainingDirectory() {
    char name[] = "SPCH_TRN";
    const char* dir = GetSetting(name);
    return dir != nullptr ? dir : "./";
}

std::string SysMgr::RunLogPath() const {
    return TrainingDirectory() + "/" + name + "/" + name + ".log";
}

void OpenRunLog(LogMgr& log, const SysMgr& mgr, const char* firstLine) {
    const std::string path = mgr.RunLogPath();
    if (log.Open(path.c_str(), "a") != 0) return;
    std::fprintf(log.Stream(), "%s\n", firstLine);
}
