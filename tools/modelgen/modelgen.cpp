// tamrill-modelgen: writes a consistent model set for the prototype expansion tool.
//
//   tamrill-modelgen -o DIR -P N -A N -B N -L N [-s SEED] [-f FORM] [--l3-form FORM]
//                    [--qpr-form FORM] [--l4-form FORM] [-q ORDER]
//   tamrill-modelgen --help
//
// D is 2B - 1. Files written in DIR (made when missing): ranks.lci, means.bnd, vars.bnd,
// level3.i3i, level3.m3i, level3.p3i, qpr.map, level4.m4i. Every alloarc gets
// prototypes (when P >= A); the QPR map names each alloarc as often as the level 3 map,
// in level 3 order, sorted by alloarc, or shuffled. A map of no entry (P or A is 0) is
// the single word 0 in either form.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/splitmix64.h"
#include "runtime/platform.h"

#ifndef TAMRILL_VERSION
#define TAMRILL_VERSION "unknown"
#endif

namespace {

// The counts start at -1, which Parse takes as not given. ParseCount lets in nothing above
// 2147483647, so main can narrow them to 32 bits without loss.
struct Options {
    std::string dir;
    int64_t P = -1, A = -1, B = -1, L = -1;
    uint64_t seed = 1;
    bool l3Counted = false, qprCounted = false, l4Counted = false;
    std::string qprOrder = "shuffled";
};

// Draws from splitmix64: a fixed sequence per seed.
struct Random : SplitMix64 {
    // Scales the upper 32 bits of a draw to 0 ... n - 1 by keeping the top half of the product:
    // 2147483648 with n = 10 gives 5. n must not pass 2^32, or the product could wrap.
    uint32_t Below(uint64_t n) { return static_cast<uint32_t>((Next() >> 32) * n >> 32); }
    // The top 24 bits of a draw fit a float exactly. From -20 to 20, the value 8388608 gives -20 +
    // 40 * 8388608 / 16777216 = 0.
    float Uniform(float lo, float hi) {
        return lo + (hi - lo) * static_cast<float>(Next() >> 40) / 16777216.0f;
    }
};

const char kUsage[] =
    "tamrill-modelgen: writes a consistent model set for tamrill: its eight input files\n"
    "\n"
    "usage: tamrill-modelgen -o DIR -P N -A N -B N -L N [-s SEED] [-f FORM]\n"
    "       [--l3-form FORM] [--qpr-form FORM] [--l4-form FORM] [-q ORDER]\n"
    "       tamrill-modelgen --help | --version\n"
    "\n"
    "  -o DIR          the folder to write (made, with its parents, when missing):\n"
    "                  ranks.lci, means.bnd, vars.bnd, level3.i3i, level3.m3i,\n"
    "                  level3.p3i, qpr.map, level4.m4i\n"
    "  -P N            prototypes, 0 to 2147483647\n"
    "  -A N            alloarcs, at least 1 when P > 0; every alloarc gets\n"
    "                  prototypes when P >= A\n"
    "  -B N            index bytes of a prototype, 1 to 20; the dimensions are\n"
    "                  D = 2B - 1\n"
    "  -L N            levels of the band tables, 1 to 256 (index bytes are below L)\n"
    "  -s SEED         the generator's seed (default 1): the same seed, the same bytes\n"
    "  -f FORM         the form of all three maps: plain (entries from 0) or counted\n"
    "                  (a count, then entries from 1); default plain\n"
    "  --l3-form FORM  the form of the level 3 map alone\n"
    "  --qpr-form FORM the form of the QPR map alone\n"
    "  --l4-form FORM  the form of the level 4 map alone\n"
    "  -q ORDER        the QPR map's order: level3 (as the level 3 map), sorted (by\n"
    "                  alloarc) or shuffled (default)\n"
    "\n"
    "A one-letter option's value may also stand in the same argument: -oDIR, -P1000.\n"
    "\n"
    "Exit status: 0 written, 1 a file or folder could not be written, 2 a wrong call,\n"
    "12 --help or --version could not write its answer.\n"
    "\n"
    "e.g.: tamrill-modelgen -o models/small -P 1000 -A 40 -B 20 -L 256 -f counted\n";

// A wrong call: what was wrong, then the usage, on standard error.
[[noreturn]] void Usage(const std::string& why) {
    std::fprintf(stderr, "tamrill-modelgen: %s\n%s", why.c_str(), kUsage);
    std::exit(2);
}

// True means counted. Usage does not return, so the path for any other word needs no result.
bool ParseForm(const char* text) {
    if (std::strcmp(text, "plain") == 0) return false;
    if (std::strcmp(text, "counted") == 0) return true;
    Usage("a map form is plain or counted");
}

int64_t ParseCount(const char* text) {
    char* end = nullptr;
    // strtoll reports overflow through errno and leaves it alone on success, so an older value
    // must be cleared first.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    // end == text catches text without a number, and *end a tail as in 12x.
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > INT32_MAX) {
        Usage("a count is a number from 0 to 2147483647");
    }
    return value;
}

// Writes text on standard output and ends the process: 0, or 12 with the reason when
// standard output cannot take it.
[[noreturn]] void Answer(const char* text) {
    std::fputs(text, stdout);
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "tamrill-modelgen: standard output: cannot write: %s\n",
                     std::strerror(errno));
        std::exit(12);
    }
    std::exit(0);
}

bool TakesValue(const std::string& flag) {
    return flag == "-o" || flag == "-P" || flag == "-A" || flag == "-B" || flag == "-L" ||
           flag == "-s" || flag == "-f" || flag == "-q" || flag == "--l3-form" ||
           flag == "--qpr-form" || flag == "--l4-form";
}

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") Answer(kUsage);
        if (flag == "--version") Answer("tamrill-modelgen " TAMRILL_VERSION "\n");
        // A one-letter option takes its value in the same argument too: -oDIR, -P1000.
        const char* value = nullptr;
        if (flag.size() > 2 && flag[0] == '-' && flag[1] != '-' && TakesValue(flag.substr(0, 2))) {
            value = argv[i] + 2;
            flag = flag.substr(0, 2);
        } else if (i + 1 >= argc) {
            Usage(TakesValue(flag) ? flag + " lacks its value" : "unknown option: " + flag);
        } else {
            value = argv[++i];
        }
        if (flag == "-o") {
            o.dir = value;
        } else if (flag == "-P") {
            o.P = ParseCount(value);
        } else if (flag == "-A") {
            o.A = ParseCount(value);
        } else if (flag == "-B") {
            o.B = ParseCount(value);
        } else if (flag == "-L") {
            o.L = ParseCount(value);
        } else if (flag == "-s") {
            o.seed = std::strtoull(value, nullptr, 10);
        } else if (flag == "-f") {
            o.l3Counted = o.qprCounted = o.l4Counted = ParseForm(value);
        } else if (flag == "--l3-form") {
            o.l3Counted = ParseForm(value);
        } else if (flag == "--qpr-form") {
            o.qprCounted = ParseForm(value);
        } else if (flag == "--l4-form") {
            o.l4Counted = ParseForm(value);
        } else if (flag == "-q") {
            o.qprOrder = value;
            if (o.qprOrder != "level3" && o.qprOrder != "sorted" && o.qprOrder != "shuffled") {
                Usage("the QPR order is level3, sorted or shuffled");
            }
        } else {
            Usage("unknown option: " + flag);
        }
    }
    if (o.dir.empty() || o.P < 0 || o.A < 0 || o.B < 0 || o.L < 0) {
        Usage("-o, -P, -A, -B and -L are required");
    }
    if (o.B < 1 || o.B > 20) Usage("B is 1 to 20");
    if (o.L < 1 || o.L > 256) Usage("L is 1 to 256");
    if (o.P > 0 && o.A < 1) Usage("prototypes need at least one alloarc");
    return o;
}

// Writes a file in one go; ends the program when that fails.
class Output {
  public:
    Output(const Options& o, const char* name) : path_(o.dir + platform::kSeparator + name) {
        file_ = std::fopen(path_.c_str(), "wb");
        if (file_ == nullptr) Fail();
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    }
    ~Output() {
        if (std::fclose(file_) != 0) Fail();
    }
    void Bytes(const void* data, size_t n) {
        if (n != 0 && std::fwrite(data, 1, n, file_) != n) Fail();
    }
    void Int(int32_t value) { Bytes(&value, 4); }
    void Float(float value) { Bytes(&value, 4); }

  private:
    [[noreturn]] void Fail() {
        std::fprintf(stderr, "tamrill-modelgen: cannot write %s: %s\n", path_.c_str(),
                     std::strerror(errno));
        std::exit(1);
    }
    std::string path_;
    FILE* file_ = nullptr;
};

// A map holds at least one word: one of no entry is the single word 0, its count, in
// either form (a plain map has no word of its own to hold).
void WriteMap(const Options& o, const char* name, const std::vector<uint32_t>& entries,
              bool counted) {
    Output out(o, name);
    if (counted || entries.empty()) out.Int(static_cast<int32_t>(entries.size()));
    const uint32_t shift = counted ? 1 : 0;
    std::vector<int32_t> words(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) words[i] = static_cast<int32_t>(entries[i] + shift);
    out.Bytes(words.data(), words.size() * 4);
}

}  // namespace

// Makes the output folder, with its parents, when missing; ends the program when that fails.
void MakeFolder(const std::string& dir) {
    // A folder that is already there is no error. With the error code, a file system failure is
    // reported below instead of thrown.
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "tamrill-modelgen: cannot create %s: %s\n", dir.c_str(),
                     error.message().c_str());
        std::exit(1);
    }
}

// One generator serves all files, so the order of the draws is part of the result: a draw added or
// moved changes what is drawn after it for the same seed.
int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    MakeFolder(o.dir);
    Random rng{{o.seed}};
    const int64_t D = 2 * o.B - 1;

    {
        int32_t header[25] = {};
        header[4] = static_cast<int32_t>(o.P);
        header[13] = static_cast<int32_t>(o.A);
        header[18] = static_cast<int32_t>(o.B);
        header[19] = static_cast<int32_t>(D);
        header[20] = static_cast<int32_t>(o.L);
        // The temporary Output is destroyed at the end of this statement, which closes the file.
        Output(o, "ranks.lci").Bytes(header, sizeof header);
    }
    {
        Output means(o, "means.bnd");
        Output vars(o, "vars.bnd");
        // Each file gets one value per dimension and level: B = 20 and L = 256 make 39 * 256 =
        // 9984 floats. The draws alternate between the two files, so both are open together.
        for (int64_t t = 0; t < D * o.L; ++t) {
            means.Float(rng.Uniform(-20.0f, 20.0f));
            vars.Float(rng.Uniform(0.05f, 4.0f));
        }
    }

    // Alloarcs in level 3 order: the first A prototypes cover every alloarc, the rest
    // are drawn at random; then the whole sequence is shuffled.
    std::vector<uint32_t> alloarcs(static_cast<size_t>(o.P));
    for (size_t i = 0; i < alloarcs.size(); ++i) {
        // P = 5 and A = 3 give 0, 1, 2 and two draws. With P below A, only alloarcs 0 ... P - 1
        // occur.
        alloarcs[i] = i < static_cast<size_t>(o.A) ? static_cast<uint32_t>(i) : rng.Below(o.A);
    }
    // A Fisher-Yates shuffle from the end: slot i - 1 swaps with one of the slots 0 ... i - 1,
    // itself included, and is then final.
    for (size_t i = alloarcs.size(); i > 1; --i) std::swap(alloarcs[i - 1], alloarcs[rng.Below(i)]);
    WriteMap(o, "level3.m3i", alloarcs, o.l3Counted);
    {
        Output index(o, "level3.i3i");
        Output priors(o, "level3.p3i");
        std::vector<unsigned char> record(static_cast<size_t>(o.B));
        for (int64_t i = 0; i < o.P; ++i) {
            // L is at most 256, so a level of 0 ... L - 1 fits the byte.
            for (unsigned char& level : record) level = static_cast<unsigned char>(rng.Below(o.L));
            index.Bytes(record.data(), record.size());
            priors.Float(rng.Uniform(-60.0f, 0.0f));
        }
    }

    // The copy already has the level3 order; the other orders only rearrange it, which keeps the
    // number of entries per alloarc.
    std::vector<uint32_t> qpr = alloarcs;
    if (o.qprOrder == "sorted") {
        // A counting sort: 2, 0, 2 with A = 3 gives the counts 1, 0, 2 and so 0, 2, 2. The counts
        // add up to P, so at stays within qpr.
        std::vector<uint32_t> count(static_cast<size_t>(o.A), 0);
        for (uint32_t a : alloarcs) ++count[a];
        size_t at = 0;
        for (uint32_t a = 0; a < count.size(); ++a) {
            for (uint32_t k = 0; k < count[a]; ++k) qpr[at++] = a;
        }
    } else if (o.qprOrder == "shuffled") {
        // These draws move the generator on, while level3 and sorted draw nothing, so the level 4
        // entries can differ between the orders for one seed.
        for (size_t i = qpr.size(); i > 1; --i) std::swap(qpr[i - 1], qpr[rng.Below(i)]);
    }
    WriteMap(o, "qpr.map", qpr, o.qprCounted);

    std::vector<uint32_t> level4(static_cast<size_t>(o.A));
    for (uint32_t& entry : level4) entry = rng.Below(1000);
    // A plain map must not begin with its own count, or it reads as counted.
    if (!o.l4Counted && !level4.empty() && level4[0] == o.A) level4[0] = (level4[0] + 1) % 1000;
    WriteMap(o, "level4.m4i", level4, o.l4Counted);
    return 0;
}
