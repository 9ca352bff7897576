#include "sysmgr/sysmgr.h"

// The run status update: filled in once the stanza library is in place.
void SysMgr::UpdateRunStatus(const char* /*state*/) {}
