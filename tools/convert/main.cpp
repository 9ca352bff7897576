// tamrill-convert: full prototypes into decoder style, and Sphinx models in and out of
// tamrill's forms.
//
//   tamrill-convert quantize --levels L [--level4 MAPP] [--weights FILE] [--restarts N]
//                            [--fit F] PROTS MAP OUT
//   tamrill-convert from-sphinx [--force] MODEL_DIR OUT_DIR
//   tamrill-convert to-sphinx [--force] MODEL_DIR OUT_DIR PROTS...
//   tamrill-convert --help | --version
//
// A failure prints "tamrill-convert: PATH: reason" on standard error and exits with 5
// (a file failed to open or read), 7 (malformed or inconsistent data) or 12 (an output
// failed to be written); a usage error, or outputs refused before anything is written,
// exits with 2; a failed allocation with 1.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/parse_count.h"
#include "decoder_files.h"
#include "model/outcome.h"
#include "model/output_set.h"
#include "quantize_command.h"
#include "sphinx_model.h"

#ifndef TAMRILL_VERSION
// Takes effect only when the build has not already defined the macro. Whatever replaces it must be
// a C string, since Run prints it through %s.
#define TAMRILL_VERSION "unknown"
#endif

namespace {

// Printed whole to standard output by --help and to standard error after each usage error. The
// limits 256 and 64 and the default of 2 are plain text here, so a change to the parsing in
// Quantize or to the default number of starts has to be repeated in this text.
constexpr const char* kUsage =
    "usage: tamrill-convert quantize --levels L [--level4 MAPP] [--weights FILE]\n"
    "                                [--restarts N] [--fit F] PROTS MAP OUT\n"
    "       tamrill-convert from-sphinx [--force] MODEL_DIR OUT_DIR\n"
    "       tamrill-convert to-sphinx [--force] MODEL_DIR OUT_DIR PROTS...\n"
    "       tamrill-convert --help | --version\n"
    "\n"
    "quantize     full prototypes (PROTS, and MAP, the counted map of their alloarcs)\n"
    "             into a decoder-style set of at most L levels (1 to 256) per subspace,\n"
    "             written as OUT.lci, OUT.means.bnd, OUT.vars.bnd, OUT.i3i, OUT.p3i,\n"
    "             OUT.m3i, OUT.qpr, OUT.m4i and the response file OUT.args, so that\n"
    "             'tamrill -0OUT.args' expands it into OUT.full.prots; --level4 carries\n"
    "             over a counted level 4 map (a cpmapp file) in place of 1 ... A;\n"
    "             --weights weighs each prototype in the clustering by a float32 of\n"
    "             FILE (one per prototype, in order, positive; else each weighs 1);\n"
    "             --restarts: the k-means++ starts (0 to 64, default 2) besides the\n"
    "             splitting one, the best kept; --fit: the divergence that groups the\n"
    "             Gaussians and fits each codeword: moments (KL from each prototype to\n"
    "             its codeword, the default), precision (KL from the codeword),\n"
    "             symmetric (their sum) or bhattacharyya (the Bhattacharyya distance)\n"
    "from-sphinx  a Sphinx model's means, variances and mixture weights into\n"
    "             OUT_DIR/stream<s>.prots and OUT_DIR/stream<s>.map per feature stream,\n"
    "             as tamrill writes them: means field mean x (-0.5), vars field\n"
    "             -(1 / variance), prior the mixture weight; with the weights,\n"
    "             OUT_DIR/stream<s>.weights for quantize --weights\n"
    "to-sphinx    a copy of MODEL_DIR in OUT_DIR with means (-2 x means field) and\n"
    "             variances (-1 / vars field) from one prots file per feature stream,\n"
    "             in stream order\n"
    "\n"
    "Outputs appear whole or not at all, and never over an input: an output that is an\n"
    "input or a link to one is refused, as is an OUT_DIR that holds other files\n"
    "(--force removes them once the new files are in place).\n"
    "\n"
    "e.g. tamrill-convert from-sphinx /usr/share/pocketsphinx/model/en-us/en-us full\n"
    "     tamrill-convert quantize --levels 64 full/stream0.prots full/stream0.map q0\n";

// Returns the status instead of exiting, so a caller ends with "return Usage(...)" and main still
// flushes standard output. The reason goes through %s because it can hold text from the command
// line, where a percent sign must print as itself.
int Usage(const char* why) {
    std::fprintf(stderr, "tamrill-convert: %s\n%s", why, kUsage);
    return kExitUsage;
}

constexpr const char* kProgram = "tamrill-convert";

// Takes the arguments after the command word. Options and file names may come in any order, and a
// repeated option keeps its last value. Everything is checked before RunQuantize is called, so a
// usage error leaves no output begun.
int Quantize(int argc, char** argv) {
    QuantizeArgs args;
    std::vector<std::string> files;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--levels" || arg == "--level4" || arg == "--weights" || arg == "--restarts" ||
            arg == "--fit") {
            // Tested before the index moves on: an option in last place has i + 1 == argc and
            // nothing to read. Otherwise the next argument is the value, whatever it looks like,
            // even another option's name.
            if (i + 1 >= argc) return Usage("an option lacks its value");
            const char* value = argv[++i];
            if (arg == "--level4") {
                args.level4 = value;
            } else if (arg == "--weights") {
                args.weights = value;
            } else if (arg == "--fit") {
                // Held as a string so that == compares characters and not pointers. The match is
                // exact and case-sensitive.
                const std::string fit = value;
                if (fit == "moments") {
                    args.fit = Fit::kMoments;
                } else if (fit == "precision") {
                    args.fit = Fit::kPrecision;
                } else if (fit == "symmetric") {
                    args.fit = Fit::kSymmetric;
                } else if (fit == "bhattacharyya") {
                    args.fit = Fit::kBhattacharyya;
                } else {
                    return Usage("--fit takes moments, precision, symmetric or bhattacharyya");
                }
            } else if (arg == "--restarts") {
                unsigned long long starts = 0;
                // 0 is accepted here, unlike for --levels: it leaves the splitting start as the
                // only one.
                if (!ParseCount(value, 64, starts))
                    return Usage("--restarts takes a number from 0 to 64");
                args.seededStarts = int32_t(starts);
            } else {
                // Reached by elimination: the outer test admits five names and the branches above
                // take four, leaving --levels. An option added to the outer test without its own
                // branch would be parsed as a level count.
                unsigned long long levels = 0;
                if (!ParseCount(value, 256, levels) || levels < 1)
                    return Usage("--levels takes a number from 1 to 256");
                args.levels = int32_t(levels);
            }
        } else {
            // Every other argument lands here, unknown options included, so three files and a
            // stray "--foo" make four operands and fail the count below.
            files.push_back(arg);
        }
    }
    // 0 can stand for "not given" because the parsing above refuses a typed 0.
    if (args.levels == 0) return Usage("quantize needs --levels");
    if (files.size() != 3) return Usage("quantize takes PROTS, MAP and OUT");
    args.prots = files[0];
    args.map = files[1];
    args.out = files[2];
    if (!PrefixFits(args.out)) {
        return Usage("OUT must end in a name, and OUT.full.prots must fit in a response file line");
    }
    return Report(kProgram, RunQuantize(args, stdout));
}

// Returns a status on every path and never exits itself, which lets main check standard output
// afterwards.
int Run(int argc, char** argv) {
    if (argc < 2) return Usage("no command given");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (command == "--version") {
        std::printf("tamrill-convert %s\n", TAMRILL_VERSION);
        return kExitOk;
    }
    // Handed over before the loop below, so --force has no special meaning for quantize and would
    // count as a file. With no further arguments the count passed is 0, and Quantize reports the
    // missing --levels.
    if (command == "quantize") return Quantize(argc - 2, argv + 2);
    // from-sphinx and to-sphinx: --force anywhere, the folders and files in order.
    bool force = false;
    // Filled before the command is known to be valid; an unknown one just falls through both tests
    // to the last line.
    std::vector<std::string> operands;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--force") == 0) {
            force = true;
        } else {
            operands.push_back(argv[i]);
        }
    }
    if (command == "from-sphinx") {
        if (operands.size() != 2) return Usage("from-sphinx takes MODEL_DIR and OUT_DIR");
        return Report(kProgram, FromSphinx(operands[0], operands[1], force, stdout));
    }
    if (command == "to-sphinx") {
        if (operands.size() < 3)
            return Usage("to-sphinx takes MODEL_DIR, OUT_DIR and a prots file per stream");
        // The size test above guarantees that begin() + 2 is in range and the list is not empty.
        // Order is kept because position decides the stream: for "M O a b", a serves stream 0 and
        // b stream 1.
        const std::vector<std::string> prots(operands.begin() + 2, operands.end());
        return Report(kProgram, ToSphinx(operands[0], operands[1], prots, force, stdout));
    }
    // The joined string is a temporary that lives until the full expression ends, so the pointer
    // stays valid while Usage prints it.
    return Usage(("unknown command: " + command).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // Both calls come before Run, which already allocates strings while it reads the arguments.
    EndOnFailedAllocation(kProgram);
    EndOnSignals(kProgram);
    const int status = Run(argc, argv);
    // Standard output is buffered, so a full disk may show up only at this flush. The flush comes
    // first in the condition and so runs whatever the status; its failure replaces only a success,
    // and an earlier error keeps its own exit code.
    if (std::fflush(stdout) != 0 && status == kExitOk) {
        return Report(kProgram, Failed(kExitUnwritable, "standard output",
                                       SystemReason("cannot write", errno)));
    }
    return status;
}
