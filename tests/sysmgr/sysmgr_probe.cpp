// A small program of the frame's own, run by the tests in a child process: it sets the
// run's identity, starts the system manager and ends the way its first argument says.
//   quit RC MESSAGE      SysMgr::Quit with RC and MESSAGE
//   complete-twice       SysMgr::Complete, then Complete again, then return
//   return               return from main without completing
//   warn MESSAGE         SysMgr::Warn, then return
//   exit-early           return before the identity is set
// The run is named by the environment variable PROBE_RUN ("R" when unset).
#include <cstdlib>
#include <cstring>

#include "sysmgr/services.h"

static TraceRecord probeTrace = {"Probe", 1, 1, 0};

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (std::strcmp(argv[1], "exit-early") == 0) return 0;
    const char* run = std::getenv("PROBE_RUN");
    if (run == nullptr) run = "R";
    Sys().SetIdentity(run, run, "Probe", "A probe of the run-time frame");
    Sys().AddRoutine(&probeTrace);
    Sys().Start();
    if (probeTrace.display != 0 || probeTrace.log != 0 || probeTrace.debug != 0) return 3;
    if (std::strcmp(argv[1], "quit") == 0 && argc == 4) {
        Sys().Quit(std::atoi(argv[2]), argv[3]);
    }
    if (std::strcmp(argv[1], "complete-twice") == 0) {
        Sys().Complete();
        Sys().Complete();
        return 0;
    }
    if (std::strcmp(argv[1], "warn") == 0 && argc == 3) {
        Sys().Warn(12, argv[2]);
        return 0;
    }
    if (std::strcmp(argv[1], "return") == 0) return 0;
    return 2;
}
