// tamrill-convert: full prototypes into decoder style, and Sphinx models in and out of
// tamrill's forms.
//
//   tamrill-convert quantize --levels L [--level4 MAPP] PROTS MAP OUT
//   tamrill-convert from-sphinx MODEL_DIR OUT_DIR
//   tamrill-convert to-sphinx MODEL_DIR OUT_DIR PROTS...
//   tamrill-convert --help | --version
//
// A failure prints "tamrill-convert: <reason>" on standard error and exits with 5 (a
// file failed to open or read), 7 (malformed or inconsistent data) or 12 (an output
// failed to be written); a usage error exits with 2.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoder_files.h"
#include "fault.h"
#include "quantize_command.h"
#include "sphinx_model.h"

#ifndef TAMRILL_VERSION
#define TAMRILL_VERSION "unknown"
#endif

namespace {

constexpr const char* kUsage =
    "usage: tamrill-convert quantize --levels L [--level4 MAPP] PROTS MAP OUT\n"
    "       tamrill-convert from-sphinx MODEL_DIR OUT_DIR\n"
    "       tamrill-convert to-sphinx MODEL_DIR OUT_DIR PROTS...\n"
    "       tamrill-convert --help | --version\n"
    "\n"
    "quantize     full prototypes (PROTS, and MAP, the counted map of their alloarcs)\n"
    "             into a decoder-style set of at most L levels (1 to 256) per subspace,\n"
    "             written as OUT.lci, OUT.means.bnd, OUT.vars.bnd, OUT.i3i, OUT.p3i,\n"
    "             OUT.m3i, OUT.qpr, OUT.m4i and the response file OUT.args, so that\n"
    "             'tamrill -0OUT.args' expands it into OUT.full.prots; --level4 carries\n"
    "             over a counted level 4 map (a cpmapp file) in place of 1 ... A\n"
    "from-sphinx  a Sphinx model's means, variances and mixture weights into\n"
    "             OUT_DIR/stream<s>.prots and OUT_DIR/stream<s>.map per feature stream,\n"
    "             as tamrill writes them: means field mean x (-0.5), vars field\n"
    "             -(1 / variance), prior the mixture weight\n"
    "to-sphinx    a copy of MODEL_DIR in OUT_DIR with means (-2 x means field) and\n"
    "             variances (-1 / vars field) from one prots file per feature stream,\n"
    "             in stream order\n"
    "\n"
    "e.g. tamrill-convert from-sphinx /usr/share/pocketsphinx/model/en-us/en-us full\n"
    "     tamrill-convert quantize --levels 64 full/stream0.prots full/stream0.map q0\n";

int Usage(const char* why) {
    std::fprintf(stderr, "tamrill-convert: %s\n%s", why, kUsage);
    return kExitUsage;
}

bool ParseLevels(const char* text, int32_t* levels) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 256) return false;
    *levels = static_cast<int32_t>(value);
    return true;
}

int Report(bool ok, const Fault& fault) {
    if (ok) return kExitOk;
    std::fprintf(stderr, "tamrill-convert: %s\n", fault.message.c_str());
    return fault.status;
}

int Quantize(int argc, char** argv) {
    QuantizeArgs args;
    std::vector<std::string> files;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--levels" || arg == "--level4") {
            if (i + 1 >= argc) return Usage("an option lacks its value");
            const char* value = argv[++i];
            if (arg == "--level4") {
                args.level4 = value;
            } else if (!ParseLevels(value, &args.levels)) {
                return Usage("--levels takes a number from 1 to 256");
            }
        } else {
            files.push_back(arg);
        }
    }
    if (args.levels == 0) return Usage("quantize needs --levels");
    if (files.size() != 3) return Usage("quantize takes PROTS, MAP and OUT");
    args.prots = files[0];
    args.map = files[1];
    args.out = files[2];
    if (!PrefixFits(args.out)) {
        return Usage("OUT must end in a name, and OUT.full.prots must fit in a response file line");
    }
    Fault fault;
    return Report(RunQuantize(args, stdout, &fault), fault);
}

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
    Fault fault;
    if (command == "quantize") return Quantize(argc - 2, argv + 2);
    if (command == "from-sphinx") {
        if (argc != 4) return Usage("from-sphinx takes MODEL_DIR and OUT_DIR");
        return Report(FromSphinx(argv[2], argv[3], stdout, &fault), fault);
    }
    if (command == "to-sphinx") {
        if (argc < 5)
            return Usage("to-sphinx takes MODEL_DIR, OUT_DIR and a prots file per stream");
        const std::vector<std::string> prots(argv + 4, argv + argc);
        return Report(ToSphinx(argv[2], argv[3], prots, stdout, &fault), fault);
    }
    return Usage("unknown command");
}

}  // namespace

int main(int argc, char** argv) {
    const int status = Run(argc, argv);
    if (std::fflush(stdout) != 0 && status == kExitOk) {
        std::fputs("tamrill-convert: cannot write standard output\n", stderr);
        return kExitWrite;
    }
    return status;
}
