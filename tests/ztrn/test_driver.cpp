// A stand-in for the tool's driver, for the tests of the stages: takes the tool's
// flags (flag and value joined, "-p<path>"), fills the state, starts the system manager
// and runs the stages. An option not given has the value "NA".
#include <cstring>
#include <string>

#include "sysmgr/runtime.h"
#include "ztrn/stages.h"
#include "ztrn/tool_state.h"

namespace {

std::string* FieldOf(char flag) {
    switch (flag) {
        case 'n':
            return &State.versionName;
        case 'p':
            return &State.l3PriorsPath;
        case 'i':
            return &State.l3IndexPath;
        case 'a':
            return &State.l3MapPath;
        case 'b':
            return &State.l4MapPath;
        case 'q':
            return &State.qprMapPath;
        case 'm':
            return &State.bandMeansPath;
        case 'v':
            return &State.bandVarsPath;
        case 'c':
            return &State.ranksControlPath;
        case 'O':
            return &State.outProtsPath;
        case 'M':
            return &State.outMapPath;
        case 'P':
            return &State.outMapPPath;
        default:
            return nullptr;
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (char flag : std::string("npiabqmvcOMP")) *FieldOf(flag) = "NA";
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-' || argv[i][1] == '\0') continue;
        if (std::string* field = FieldOf(argv[i][1])) *field = argv[i] + 2;
    }
    const char* name = State.versionName.c_str();
    Sys().SetIdentity(name, name, "Tamrill", "Expands prots from decoder style to full");
    Sys().AddRoutine(&TamrillTrace);
    Sys().Start();
    State.means = nullptr;
    State.vars = nullptr;
    State.index = nullptr;
    Initialize();
    Expand_Prots();
    Write_Prots();
    Write_Maps();
    Epilogue();
    return 0;
}
