// tamrill: expands acoustic prototypes from decoder style into full Gaussian prototypes,
// writes them in QPR map order, and writes the QPR map and the level 4 map normalized.
#include "runtime/platform.h"
#include "sysmgr/services.h"
#include "ztrn/prologue.h"
#include "ztrn/stages.h"

int main(int argc, char** argv) {
    // Before anything else: no alignment faults raised on Windows (nothing on Linux).
    platform::SetProcessErrorMode();
    Sys().EndRunOnSignals();
    Prologue(argc, argv);
    Initialize();
    Expand_Prots();
    Write_Prots();
    Write_Maps();
    Epilogue();
    return 0;
}
