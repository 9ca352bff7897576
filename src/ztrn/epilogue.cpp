// Epilogue: closes the files, checking the outputs' final writes, frees the tables and
// completes the run.
#include "machinery/model_memory.h"
#include "sysmgr/services.h"
#include "ztrn/stages.h"
#include "ztrn/tool_state.h"

void Epilogue() {
    ShowStage(TamrillTrace.display, 0, "TamRill -> Epilogue", "Done");
    State.l4Map.Close();
    State.qprMap.Close();
    State.l3Index.Close();
    // A failed close of an output ends the run with code 12 here, before Complete can record it as
    // done.
    if (!State.outProts.Close()) Sys().Quit(12, "Unable to close output prots file");
    if (!State.outMapP.Close()) Sys().Quit(12, "Unable to close output cpmapp file");
    if (!State.outMap.Close()) Sys().Quit(12, "Unable to close output map file");
    State.l3Map.Close();
    State.l3Priors.Close();

    ModelFree(State.means, State.tableBytes);
    ModelFree(State.vars, State.tableBytes);
    ModelFree(State.index, size_t(State.index_bytes));
    State.means = nullptr;
    State.vars = nullptr;
    State.index = nullptr;
    // Comes last, so "Done" is recorded only once the outputs have closed; the call at exit then
    // finds the status already written.
    Sys().Complete();
}
