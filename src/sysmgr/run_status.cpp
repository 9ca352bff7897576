#include "runtime/settings.h"
#include "stanza/stanza.h"
#include "sysmgr/sysmgr.h"

namespace {

const int kReadWriteCreate = STANZA_RDWR | STANZA_CREAT;  // 258

}  // namespace

std::string SysMgr::RunStatusPath() const {
    return ::RunStatusPath(name);
}

// Records the run's final state under "Train Pgm State" in the stanza "Status" of the
// run status file. A file that cannot be opened for update is left alone silently
// (the stanza library logs why); failures to set or to save are warnings.
void SysMgr::UpdateRunStatus(const char* state) {
    Stanza file;
    statusPath = RunStatusPath();
    if (file.open(statusPath.c_str(), kReadWriteCreate) != 0) return;
    if (file.Set("Status", "Train Pgm State", state) != 0) {
        Warn(12, " ERROR: writing speaker stanza file!");
    }
    if (file.close() != 0) Warn(4, " ERROR: closing speaker stanza file!");
}
