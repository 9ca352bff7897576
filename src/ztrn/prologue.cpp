/*
 * Takes the command line into State and starts the system manager, so that the later stages find
 * their paths and the run's identity in place. Prologue declares the options of kToolOptions,
 * parses the arguments, and stores the values through kFields, a table of member pointers parallel
 * to kToolOptions. The identity uses the version name, so it is set after the values are stored.
 * EchoInputs then walks kEcho, whose rows read the same State fields, for the console and the log
 * as the trace levels allow.
 */
#include "ztrn/prologue.h"

#include <cstdio>
#include <string>

#include "argmgr/argmgr.h"
#include "model/tool_options.h"
#include "sysmgr/services.h"
#include "ztrn/tool_state.h"

namespace {

// The field of each option of the table (model/tool_options.h), in its order.
std::string ToolState::*const kFields[] = {
    &ToolState::versionName,   &ToolState::l3PriorsPath, &ToolState::l3IndexPath,
    &ToolState::l3MapPath,     &ToolState::l4MapPath,    &ToolState::qprMapPath,
    &ToolState::bandMeansPath, &ToolState::bandVarsPath, &ToolState::ranksControlPath,
    &ToolState::outProtsPath,  &ToolState::outMapPath,   &ToolState::outMapPPath,
};
// Checks the number only: two entries swapped in kFields would still compile and send values to
// the wrong fields.
static_assert(sizeof kFields / sizeof kFields[0] == kToolOptionCount);

struct EchoRow {
    const char* display;  // format of the console echo, or null
    const char* label;    // label of the log echo
    std::string ToolState::*field;
};

const EchoRow kEcho[] = {
    {nullptr, "-n Version", &ToolState::versionName},
    {"L3 Priors File..... %s", "-p L3 Priors File", &ToolState::l3PriorsPath},
    {"L3 Index File..... %s", "-i L3 Index File", &ToolState::l3IndexPath},
    {"L3 Map File........ %s", "-a L3 Map File", &ToolState::l3MapPath},
    {"L4 Map File........ %s", "-b L4 Map File", &ToolState::l4MapPath},
    {"Qpr Map File....... %s", "-q Qpr Map File", &ToolState::qprMapPath},
    {"Band Means File.... %s", "-m Band Means File", &ToolState::bandMeansPath},
    {"Band Vars File..... %s", "-v Band Vars File", &ToolState::bandVarsPath},
    {"Configuration File. %s", "-c Config File", &ToolState::ranksControlPath},
    {"Output Prot File.... %s", "-O Out Prots File", &ToolState::outProtsPath},
    {"Output Map File..... %s", "-M Output Map File", &ToolState::outMapPath},
    {"Output Map P File... %s", "-P Out Map P File", &ToolState::outMapPPath},
};

// A console echo line: one of the formats above with one value, held whole.
std::string EchoLine(const char* format, const std::string& value) {
    std::string line(256, '\0');
    int n = std::snprintf(line.data(), line.size(), format, value.c_str());
    // n leaves out the terminating null, so a text of exactly 256 characters has already lost its
    // last one here. For n = 300 the line grows to 301 bytes, is formatted again, and is then cut
    // back to 300.
    if (n >= static_cast<int>(line.size())) {
        line.resize(static_cast<size_t>(n) + 1);
        std::snprintf(line.data(), line.size(), format, value.c_str());
    }
    // Drops the terminator and the unused space; a failed format, with n below 0, gives an empty
    // line.
    line.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return line;
}

void EchoInputs() {
    if (TamrillTrace.display > 0) {
        DspMgr::Show(DspMgr::Plain, " ");
        for (const EchoRow& row : kEcho) {
            // The version row has no console format and appears in the log echo only.
            if (row.display == nullptr) continue;
            DspMgr::Show(DspMgr::Plain, EchoLine(row.display, State.*row.field).c_str());
        }
        DspMgr::Show(DspMgr::Plain, " ");
    }
    if (TamrillTrace.log > 0) {
        LogMgr& log = TrainingLog();
        log.Header("Input Parameters");
        for (const EchoRow& row : kEcho) {
            log.Log("%-24s %s", row.label, (State.*row.field).c_str());
            log.Flush();
        }
        log.Blank(1);
    }
}

}  // namespace

void Prologue(int argc, char** argv) {
    {
        ArgMgr args;
        args.Describe(
            "Expands decoder-style acoustic prototypes into full prototypes, grouped by the\n"
            "alloarc of the level 3 map and written in the order of the QPR map, and writes\n"
            "the QPR map and the level 4 map in the counted form (-O, -M, -P).");
        for (const ToolOption& option : kToolOptions) args.Declare(option.flag, option.tag);
        args.Parse(argc, argv);
        for (const char* flag :
             {"-n", "-p", "-i", "-a", "-b", "-q", "-m", "-v", "-c", "-O", "-M", "-P"}) {
            for (size_t n = 0; n < kToolOptionCount; ++n) {
                // Letters are compared with their case, so -p and -P stay apart. A match at index
                // 9 fills kFields[9], outProtsPath.
                if (kToolOptions[n].flag[1] == flag[1]) State.*kFields[n] = args.GetValue(flag);
            }
        }
        // Kept in State because args ends with this block; Initialize later compares the outputs
        // with these files.
        State.filesRead = args.FilesRead();
        const char* run = State.versionName.c_str();
        Sys().SetIdentity(run, run, "Tamrill", "Expands prots from decoder style to full");
        // Registered ahead of Start, which sets the levels in this record that EchoInputs tests.
        Sys().AddRoutine(&TamrillTrace);
        Sys().Start();
        // Silent in every run: the start has set the tool's levels to 0.
        EchoInputs();
        // The Epilogue frees only the tables that Initialize allocated.
        State.means = nullptr;
        State.vars = nullptr;
        State.index = nullptr;
    }  // the argument manager closes the stanza files here
}
