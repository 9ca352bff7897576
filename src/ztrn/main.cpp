// tamrill: expands acoustic prototypes from decoder style into full Gaussian prototypes,
// writes them in QPR map order, and writes the QPR map and the level 4 map normalized.
#include "sysmgr/services.h"
#include "ztrn/prologue.h"
#include "ztrn/stages.h"

namespace {

// The process error mode asks not to raise alignment faults; Linux raises none, so
// there is nothing to set.
void SetProcessErrorMode() {}

}  // namespace

int main(int argc, char** argv) {
    SetProcessErrorMode();
    Sys().EndRunOnSignals();
    Prologue(argc, argv);
    Initialize();
    Expand_Prots();
    Write_Prots();
    Write_Maps();
    Epilogue();
    return 0;
}
