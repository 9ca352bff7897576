// The model readers and writers: the stages of a run (Initialize, Expand_Prots,
// Write_Prots, Write_Maps, Epilogue) in this process, on the eight input files that
// the input holds (model_input.h). The system manager's Quit, which ends a run, is
// taken over at link time (-Wl,--wrap): it records the code and message and jumps
// back here, where the run's state is made new. Every run must end in success or in a
// quit with a legal code (1, 5, 7, 12) and one of the stages' messages; a successful
// run's outputs are byte for byte those of the plain computation (model_expected.h).
#include <setjmp.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "fuzz_support.h"
#include "machinery/model_memory.h"
#include "model_expected.h"
#include "model_input.h"
#include "stage_messages.h"
#include "sysmgr/sysmgr.h"
#include "ztrn/stages.h"
#include "ztrn/tool_state.h"

using fuzzsupport::Check;

namespace {

jmp_buf quitJump;
int quitCode = 0;
bool quit = false;
// A copy: a stage may pass a message made in its own frame, which the jump leaves.
std::string quitMessage;

// Frees what the stages leave to the end of the process, and makes the state new.
void ResetState() {
    ModelFree(State.means, State.tableBytes);
    ModelFree(State.vars, State.tableBytes);
    ModelFree(State.index, size_t(State.index_bytes));
    const size_t alloarcs = size_t(State.num_alloarcs);
    if (State.stats) ModelFree(State.stats, alloarcs * sizeof(AlloarcStat));
    if (State.prot_read) ModelFree(State.prot_read, alloarcs * sizeof(uint32_t));
    if (State.named) ModelFree(State.named, size_t(State.num_prots) * sizeof(uint32_t));
    State.~ToolState();
    new (&State) ToolState();
}

}  // namespace

extern "C" {
[[noreturn]] void __wrap__ZN6SysMgr4QuitEiPKc(SysMgr*, int rc, const char* message) {
    quitCode = rc;
    quit = true;
    quitMessage = message != nullptr ? message : "";
    longjmp(quitJump, 1);
}
// Quit for a failure over a file, whose line on standard error the target leaves out.
[[noreturn]] void __wrap__ZN6SysMgr4QuitEiPKcS1_S1_(SysMgr* manager, int rc, const char* message,
                                                    const char*, const char*) {
    __wrap__ZN6SysMgr4QuitEiPKc(manager, rc, message);
}
// The completion writes the run status file of a run that has a name; these runs have
// none.
void __wrap__ZN6SysMgr8CompleteEv(SysMgr*) {}
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TamrillTrace.display = 0;
    TamrillTrace.log = 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzzsupport::ModelFiles files = fuzzsupport::SplitModelInput(data, size);
    if (fuzzsupport::TablesTooLarge(files)) return 0;

    const std::array<std::string, 8> paths = fuzzsupport::WriteModelFiles(files);
    const std::string outputs[3] = {fuzzsupport::Scratch("out.prots"),
                                    fuzzsupport::Scratch("out.map"),
                                    fuzzsupport::Scratch("out.mapp")};
    for (const std::string& out : outputs) fuzzsupport::RemoveFile(out);

    State.ranksControlPath = paths[0];
    State.bandMeansPath = paths[1];
    State.bandVarsPath = paths[2];
    State.l3IndexPath = paths[3];
    State.l3MapPath = paths[4];
    State.l3PriorsPath = paths[5];
    State.qprMapPath = paths[6];
    State.l4MapPath = paths[7];
    State.outProtsPath = outputs[0];
    State.outMapPath = outputs[1];
    State.outMapPPath = outputs[2];

    quitCode = 0;
    quit = false;
    quitMessage.clear();
    if (setjmp(quitJump) == 0) {
        Initialize();
        Expand_Prots();
        Write_Prots();
        Write_Maps();
        Epilogue();
    }
    if (quit) {
        Check(fuzzsupport::IsStageQuit(quitCode, quitMessage.c_str()), "illegal quit",
              std::to_string(quitCode) + " " + quitMessage);
    } else {
        const fuzzsupport::ExpectedOutputs want = fuzzsupport::ComputeExpected(files);
        Check(fuzzsupport::ReadBytes(outputs[0]) == want.prots, "output prots differ");
        Check(fuzzsupport::ReadBytes(outputs[1]) == want.map, "output map differs");
        Check(fuzzsupport::ReadBytes(outputs[2]) == want.mapP, "output map P differs");
    }
    ResetState();
    return 0;
}
