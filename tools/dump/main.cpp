// tamrill-dump: shows the files of a tamrill run as text or JSON, and checks a model set
// before a run.
//
//   tamrill-dump prots [--json] [--first K] [--count N] FILE
//   tamrill-dump map [--json] FILE [N]
//   tamrill-dump ranks [--json] FILE
//   tamrill-dump info [--json] FILE
//   tamrill-dump info [--json] [--strict] TAMRILL-OPTIONS...
//   tamrill-dump check [--strict] TAMRILL-OPTIONS...
//   tamrill-dump diff [--tolerance X]... [--max N] A B
//
// The files are read by the rules the tool reads them by (src/model/). Nothing is
// written but standard output and standard error.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "dump.h"

namespace {

const char kUsageText[] =
    "usage: tamrill-dump prots [--json] [--first K] [--count N] FILE\n"
    "       tamrill-dump map [--json] FILE [N]\n"
    "       tamrill-dump ranks [--json] FILE\n"
    "       tamrill-dump info [--json] FILE\n"
    "       tamrill-dump info [--json] [--strict] TAMRILL-OPTIONS...\n"
    "       tamrill-dump check [--strict] TAMRILL-OPTIONS...\n"
    "       tamrill-dump diff [--tolerance X]... [--max N] A B\n"
    "Shows the files of a tamrill run as text or JSON, and checks a model set.\n"
    "prots: an output prots file, a line per record; map: a map of N entries (without\n"
    "N, of the count the file says), 0-based;\n"
    "ranks: the ranks control header; info: a summary of a prots file or of a model set;\n"
    "check: every inconsistency of a model set (exit 7 when there is one), and\n"
    "doubtful values as warnings (inconsistencies with --strict);\n"
    "diff: two prots files value by value, X absolute or in units in the last place\n"
    "(\"4ulp\"). TAMRILL-OPTIONS are tamrill's: -pPRIORS -iINDEX -aL3MAP -bL4MAP\n"
    "-qQPRMAP -mMEANS -vVARS -cRANKS, or -0RESPONSE, -1SPEAKER, -2SCRIPT.\n"
    "e.g. tamrill-dump prots --count 3 trn/run/out.prots\n";

// Whether the subcommand's arguments ask for help: "--help" or, where they are the
// tool's options, what the argument manager takes for help.
bool AsksForHelp(const Args& args, bool toolOptions) {
    for (const std::string& arg : args) {
        if (arg == "--help") return true;
        if (toolOptions &&
            (arg.rfind("-h", 0) == 0 || arg.rfind("-?", 0) == 0 || arg.rfind("?", 0) == 0)) {
            return true;
        }
    }
    return false;
}

int Run(int argc, char** argv) {
    if (argc < 2) {
        UsageError("no subcommand");
        return kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "--help") {
        std::fputs(kUsageText, stdout);
        return kExitOk;
    }
    if (command == "--version") {
        std::printf("tamrill-dump %s\n", TAMRILL_VERSION);
        return kExitOk;
    }
    const Args args(argv + 2, argv + argc);
    if (AsksForHelp(args, command == "check" || command == "info")) {
        std::fputs(kUsageText, stdout);
        return kExitOk;
    }
    if (command == "prots") return DumpProts(args);
    if (command == "map") return DumpMap(args);
    if (command == "ranks") return DumpRanks(args);
    if (command == "info") return Info(args, argv[0]);
    if (command == "check") return Check(args, argv[0]);
    if (command == "diff") return Diff(args);
    return UsageError("no subcommand " + command);
}

}  // namespace

namespace {

// Why standard output could not be written, from the first flush that failed.
int outputError = 0;

}  // namespace

int ReportFailure(const Outcome& outcome) {
    if (std::fflush(stdout) != 0 && outputError == 0) outputError = errno;
    return Report(kProgram, outcome);
}

int OutputError() {
    return outputError;
}

int UsageError(const std::string& why) {
    return ReportFailure(Failed(kExitUsage, "", why));
}

bool KnownSize(const LoadedFile& file, uint64_t& size) {
    size = file.fileSize;
    return file.sizeKnown;
}

std::string SizeText(const LoadedFile& file) {
    return (file.sizeKnown ? "" : "more than ") + std::to_string(file.fileSize) + " bytes";
}

bool ParseOptions(const Args& args, const std::vector<std::string>& flags,
                  const std::vector<std::string>& valued, Parsed& parsed) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--", 0) != 0) {
            parsed.positional.push_back(arg);
            continue;
        }
        bool known = false;
        for (const std::string& flag : flags) known = known || arg == flag;
        if (known) {
            if (arg == "--json") parsed.json = true;
            if (arg == "--strict") parsed.strict = true;
            continue;
        }
        for (const std::string& name : valued) known = known || arg == name;
        if (!known) {
            UsageError("unknown option " + arg);
            return false;
        }
        if (i + 1 >= args.size()) {
            UsageError(arg + " needs a value");
            return false;
        }
        parsed.values.emplace_back(arg, args[++i]);
    }
    return true;
}

int main(int argc, char** argv) {
    EndOnFailedAllocation(kProgram);
    int status = Run(argc, argv);
    if (status == kExitUsage) std::fputs(kUsageText, stderr);
    // Whatever the subcommand found, an answer that did not reach standard output is no
    // answer: 0 and diff's 1 become 12. A failure already reported keeps its status.
    errno = 0;
    const bool unwritten = std::fflush(stdout) != 0 || std::ferror(stdout);
    if (unwritten) {
        const int error = OutputError() != 0 ? OutputError() : errno != 0 ? errno : EIO;
        Report(kProgram,
               Failed(kExitUnwritable, "standard output", SystemReason("cannot write", error)));
        if (status == kExitOk || status == kExitDiffer) status = kExitUnwritable;
    }
    return status;
}
