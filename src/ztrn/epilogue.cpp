// Epilogue: closes the files, checking the outputs' final writes, frees the tables and
// completes the run.
#include "machinery/model_memory.h"
#include "sysmgr/services.h"
#include "ztrn/file_fault.h"
#include "ztrn/stages.h"
#include "ztrn/tool_state.h"

void Epilogue() {
    ShowStage(TamrillTrace.display, 0, "TamRill -> Epilogue", "Done");
    State.l4Map.Close();
    State.qprMap.Close();
    State.l3Index.Close();
    const struct {
        ByteWriter& out;
        const std::string& path;
        const char* message;
    } outputs[] = {
        {State.outProts, State.outProtsPath, "Unable to close output prots file"},
        {State.outMapP, State.outMapPPath, "Unable to close output cpmapp file"},
        {State.outMap, State.outMapPath, "Unable to close output map file"},
    };
    // The first close that fails quits with code 12 and that output's own path, before the outputs
    // after it are closed here.
    for (const auto& output : outputs) {
        if (!output.out.Close()) QuitOver(12, output.message, WriteFault(output.path, output.out));
    }
    State.l3Map.Close();
    State.l3Priors.Close();

    // ModelFree takes the size with the pointer, so tableBytes and index_bytes must still hold
    // their values here.
    ModelFree(State.means, State.tableBytes);
    ModelFree(State.vars, State.tableBytes);
    ModelFree(State.index, size_t(State.index_bytes));
    State.means = nullptr;
    State.vars = nullptr;
    State.index = nullptr;
    // Completion comes after the output closes, so a failed close is not recorded as "Done";
    // statusWritten then keeps the exit hook's second Complete from writing the status again.
    Sys().Complete();
}
