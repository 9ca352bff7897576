// diff: two prots files compared value by value. Values agree when their bits are the
// same or, with a tolerance, when both are NaN or both are finite and within it (an
// absolute difference, or a distance in units in the last place).
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dump.h"
#include "float_text.h"
#include "model/prots_file.h"

namespace {

// Either limit may be set alone, and Agree accepts a pair that meets one of those set. A tolerance
// of 0 still counts as given: it lets -0 match +0 and one NaN match another, which the bare bit
// test refuses.
struct Tolerance {
    bool given = false;
    double absolute = -1;  // below 0: none
    uint64_t ulps = 0;
    bool ulpsGiven = false;
};

// Tries the units first: "4ulp" leaves "4" for ParseCount and sets ulps to 4, while "0.001" has no
// unit and goes to strtod. A bare "ulp" is too short to be cut, reaches strtod and is refused
// there. A call changes only the limit it parsed, so one call with each form leaves both limits in
// force.
bool ParseTolerance(const std::string& text, Tolerance& tolerance) {
    for (const char* unit : {"ulps", "ulp"}) {
        const std::string suffix = unit;
        if (text.size() > suffix.size() &&
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
            unsigned long long n = 0;
            if (!ParseCount(text.substr(0, text.size() - suffix.size()), UINT32_MAX, n)) {
                return false;
            }
            tolerance.ulps = n;
            tolerance.ulpsGiven = tolerance.given = true;
            return true;
        }
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The negated test also turns away a NaN, for which value >= 0 is false; *end catches text
    // left after the number.
    if (text.empty() || *end != '\0' || !(value >= 0) || std::isinf(value)) return false;
    tolerance.absolute = value;
    tolerance.given = true;
    return true;
}

// The float's bits mapped so that their order is the order of the values.
int64_t Ordered(float v) {
    // A negative float's bits, read as an integer, grow as its value falls, so they are mirrored
    // below 0: -0 (INT32_MIN) gives 0, the same as +0, and the next float down gives -1. The
    // 64-bit type keeps the subtraction from overflowing.
    const int32_t bits = std::bit_cast<int32_t>(v);
    return bits < 0 ? int64_t{INT32_MIN} - bits : int64_t{bits};
}

// Steps are counted across zero too: the smallest subnormals of either sign lie 2 apart. NaNs and
// infinities must be dealt with before the call, as Agree and CompareValue do.
uint64_t UlpDistance(float a, float b) {
    const int64_t d = Ordered(a) - Ordered(b);
    return uint64_t(d < 0 ? -d : d);
}

// The order of the tests matters: equal bits settle infinities of the same sign before the
// infinity test refuses the rest, and NaNs leave before the arithmetic, where each comparison with
// them would be false.
bool Agree(float a, float b, const Tolerance& t) {
    if (std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b)) return true;
    if (!t.given) return false;
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    // Without this test FLT_MAX would pass as 1 ulp from infinity.
    if (std::isinf(a) || std::isinf(b)) return false;
    if (t.absolute >= 0 && std::fabs(double(a) - double(b)) <= t.absolute) return true;
    return t.ulpsGiven && UlpDistance(a, b) <= t.ulps;
}

// A value for a difference line: its text, with its bits when it is a NaN.
std::string Shown(float v) {
    if (!std::isnan(v)) return FloatText(v);
    char bits[16];
    std::snprintf(bits, sizeof bits, "0x%08x", std::bit_cast<uint32_t>(v));
    return FloatText(v) + " (" + bits + ")";
}

class Differences {
  public:
    explicit Differences(uint64_t shown) : shown_(shown) {}
    void Add(const std::string& line) {
        // The count goes up for lines past the limit too, so the total and the exit status do not
        // depend on --max; a limit of 0 prints no difference lines.
        if (count_++ < shown_) std::printf("%s\n", line.c_str());
    }
    uint64_t count() const { return count_; }

  private:
    uint64_t shown_;
    uint64_t count_ = 0;
};

void CompareValue(uint64_t j, const std::string& field, float a, float b, const Tolerance& t,
                  Differences& found) {
    if (Agree(a, b, t)) return;
    std::string line =
        "record " + std::to_string(j) + " " + field + ": " + Shown(a) + " vs " + Shown(b);
    if (std::isfinite(a) && std::isfinite(b)) {
        line += " (difference " + FloatText(float(std::fabs(double(a) - double(b)))) + ", " +
                std::to_string(UlpDistance(a, b)) + " ulp)";
    }
    found.Add(line);
}

}  // namespace

int Diff(const Args& args) {
    Parsed parsed;
    if (!ParseOptions(args, {}, {"--tolerance", "--max"}, parsed)) return kExitUsage;
    if (parsed.positional.size() != 2) return UsageError("diff takes two prots files");
    Tolerance tolerance;
    unsigned long long shown = 10;
    for (const auto& [name, value] : parsed.values) {
        if (name == "--max" && !ParseCount(value, UINT64_MAX, shown)) {
            return UsageError("--max takes a count, not " + value);
        }
        if (name == "--tolerance" && !ParseTolerance(value, tolerance)) {
            return UsageError(
                "--tolerance takes a number of 0 or more, or a count and \"ulp\", not " + value);
        }
    }
    const std::string& pathA = parsed.positional[0];
    const std::string& pathB = parsed.positional[1];
    ProtsFile a, b;
    bool missingA = false, missingB = false;
    // The range from 0 to UINT64_MAX asks for the whole file. One that lacks records still gives
    // kExitOk, with missing set, so the comparison goes on with what it holds.
    if (const int status = ReadProtsRange(pathA, 0, UINT64_MAX, a, missingA); status != kExitOk) {
        return status;
    }
    if (const int status = ReadProtsRange(pathB, 0, UINT64_MAX, b, missingB); status != kExitOk) {
        return status;
    }

    Differences found(shown);
    if (a.P != b.P) found.Add("header P: " + std::to_string(a.P) + " vs " + std::to_string(b.P));
    if (a.D != b.D) {
        found.Add("header D: " + std::to_string(a.D) + " vs " + std::to_string(b.D) +
                  "; the records are not compared");
    } else {
        // Only records that both files hold are compared: with 5 and 3 present, records 0 to 2
        // are, and the two left over add a single difference below.
        const uint64_t common = a.present < b.present ? a.present : b.present;
        for (uint64_t j = 0; j < common; ++j) {
            for (int32_t d = 0; d < a.D; ++d) {
                CompareValue(j, "means[" + std::to_string(d) + "]", a.Mean(j, d), b.Mean(j, d),
                             tolerance, found);
            }
            for (int32_t d = 0; d < a.D; ++d) {
                CompareValue(j, "vars[" + std::to_string(d) + "]", a.Var(j, d), b.Var(j, d),
                             tolerance, found);
            }
            CompareValue(j, "prior", a.Prior(j), b.Prior(j), tolerance, found);
        }
        if (a.present != b.present) {
            found.Add("records: " + std::to_string(a.present) + " vs " + std::to_string(b.present));
        }
    }
    std::printf("%llu differences\n", static_cast<unsigned long long>(found.count()));
    // A file cut short is compared as far as it goes, but no count of differences tells
    // whether the files agree: the records it lacks were never compared.
    if (missingA || missingB) {
        if (missingA) ReportFailure(MissingRecords(pathA, a));
        if (missingB) ReportFailure(MissingRecords(pathB, b));
        return kExitMalformed;
    }
    return found.count() == 0 ? kExitOk : kExitDiffer;
}
