// tamrill-dump's subcommands over arbitrary files, in this process: the dump's sources
// are compiled into the target, its main renamed (fuzz/CMakeLists.txt), and each call's
// standard output caught in a scratch file (standard error goes to /dev/null; sanitizer
// reports to the real one). The first byte picks the subcommand, the second its
// options, the rest its files:
//   prots, map (with N or without), ranks, info of a prots file, info and check of a model set
//   (model_input.h), diff of two prots files (the second the first again, or its own).
// Every exit status is one of the man page's (0, 2, 5, 7, 12; 1 for diff alone), and the
// one the file's format gives; every --json output parses as JSON and reads back to the
// file's own values: each float to the same float32 (any NaN as "NaN"), each word and
// entry to the same integer, each count and range to the ones the bytes give. check
// ends with its count of inconsistencies, 0 exactly when it exits 0. diff of a sound,
// whole prots file against its own bytes finds no difference.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "json_value.h"
#include "model/prior_weight.h"
#include "model_input.h"

// Defined by dump_main.cpp, which includes the tool's main.cpp with main renamed by a macro. It
// runs as a plain function, so the tool's globals and stdio state carry over from one call to the
// next.
int TamrillDumpMain(int argc, char** argv);

using fuzzsupport::Check;
using fuzzsupport::JsonValue;

namespace {

// Taken in LLVMFuzzerInitialize before any call redirects descriptor 2; -1 until then.
int stderrCopy = -1;

// What one call gave: status is the value the renamed main returned, and out is what the scratch
// file caught, possibly just its end.
struct Result {
    int status = 0;
    std::string out;
};

// The last bytes of a file, at most n: check's output may list a line for every index
// byte, and only its last line is asked for.
std::string Tail(const std::string& path, size_t n) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    // Seeking to the end gives the size, and the next seek steps back n bytes from there, or to
    // the start of a shorter file: 10000 bytes with n = 4096 are read from offset 5904.
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, size > off_t(n) ? size - off_t(n) : 0, SEEK_SET);
    std::string bytes(n, '\0');
    const ssize_t got = ::read(fd, bytes.data(), n);
    ::close(fd);
    // Cuts the buffer to what was read, so a short file leaves no zero bytes at the end and a
    // failed read gives an empty string.
    bytes.resize(got > 0 ? size_t(got) : 0);
    return bytes;
}

// Runs the dump on args; its output whole, or only its last 4 KiB with tail.
Result RunDump(std::vector<std::string> args, bool tail = false) {
    // The name must go in before the pointers below are taken: inserting moves the strings, and
    // argv points into their own buffers. This is also why args is taken by value.
    args.insert(args.begin(), "tamrill-dump");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    // Ends argv with a null pointer as for a real main; the count passed on is args.size(), which
    // leaves it out.
    argv.push_back(nullptr);
    const std::string outPath = fuzzsupport::Scratch("stdout");
    // Text still buffered from before the call would otherwise be written after the switch and end
    // up in the scratch file.
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = dup(STDOUT_FILENO);
    const int savedErr = dup(STDERR_FILENO);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Checked before either dup2, so that a failure message still reaches the real standard error.
    Check(out >= 0 && null >= 0 && savedOut >= 0 && savedErr >= 0, "cannot catch the output");
    // Descriptors 1 and 2 now hold the two files open themselves, so the descriptors from open can
    // be closed.
    dup2(out, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    ::close(out);
    ::close(null);
    Result result;
    result.status = TamrillDumpMain(int(args.size()), argv.data());
    // Must come before standard output is put back: what the tool left in stdio's buffer would
    // otherwise go to the real output and be absent from the result.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    ::close(savedOut);
    ::close(savedErr);
    // A write error during the call leaves the stream's error flag set; cleared here, it cannot be
    // seen by the next call.
    std::clearerr(stdout);
    result.out = tail ? Tail(outPath, 4096) : fuzzsupport::ReadBytes(outPath);
    return result;
}

// Aborts with the reader's error and the first 400 characters of the output when the text does not
// parse.
JsonValue ParseJson(const std::string& text) {
    JsonValue value;
    std::string error;
    Check(fuzzsupport::JsonReader(text).Parse(value, error), "--json output is not JSON",
          error + "\n" + text.substr(0, 400));
    return value;
}

// The reference points into object, so the parsed value has to outlive it; callers keep the root
// in a local variable.
const JsonValue& Member(const JsonValue& object, const char* key) {
    const JsonValue* value = object.Find(key);
    Check(object.kind == JsonValue::Kind::kObject && value != nullptr, "a JSON member is missing",
          key);
    return *value;
}

// Hands the same array back once its length is proved to be n, so callers can index below n
// without a test of their own.
const JsonValue& Items(const JsonValue& array, size_t n, const char* what) {
    Check(array.kind == JsonValue::Kind::kArray && array.items.size() == n,
          "a JSON array has another length", what);
    return array;
}

// Looks at the number's text, not its value: 3.0 or 1e3 is refused although it is whole, since
// counts and words must be printed as plain integers.
int64_t Integer(const JsonValue& value) {
    Check(value.kind == JsonValue::Kind::kNumber &&
              value.text.find_first_of(".eE") == std::string::npos,
          "a JSON integer is not one", value.text);
    return std::strtoll(value.text.c_str(), nullptr, 10);
}

// The JSON form of a float32 reads back to its bits (a NaN to any NaN).
void SameFloat(const JsonValue& value, float expected, const char* what) {
    // The string form carries no sign or payload, so any NaN in the file is matched by "NaN".
    if (std::isnan(expected)) {
        Check(value.kind == JsonValue::Kind::kString && value.text == "NaN", "NaN is not \"NaN\"",
              what);
        return;
    }
    if (std::isinf(expected)) {
        Check(value.kind == JsonValue::Kind::kString &&
                  value.text == (expected < 0 ? "-Infinity" : "Infinity"),
              "an infinity is not \"Infinity\"", what);
        return;
    }
    Check(value.kind == JsonValue::Kind::kNumber, "a finite float is not a JSON number", what);
    // strtof rounds the decimal text straight to float32, with no step through double. Comparing
    // bits rather than values tells -0 from 0, which == would let pass.
    const float back = std::strtof(value.text.c_str(), nullptr);
    Check(std::bit_cast<uint32_t>(back) == std::bit_cast<uint32_t>(expected),
          "a JSON float does not read back to the same float32", value.text);
}

// The same float as far as a range shows it: its value, and a zero's sign is not asked.
void SameValue(const JsonValue& value, float expected, const char* what) {
    // In a run with both zeros, neither is less than the other, so the one kept as min or max
    // depends on the order of the values. The sign is therefore left out of the comparison.
    if (expected == 0 && value.kind == JsonValue::Kind::kNumber) {
        Check(std::strtof(value.text.c_str(), nullptr) == 0, "a zero reads back to another", what);
        return;
    }
    SameFloat(value, expected, what);
}

// The outer bound for any call. The callers go on to demand the exact status wherever the input's
// bytes decide it.
void Legal(int status, bool diff) {
    Check(status == 0 || status == 2 || status == 5 || status == 7 || status == 12 ||
              (diff && status == 1),
          "illegal exit status", std::to_string(status));
}

// What the header of a prots file gives: sound (8 bytes, P and D not negative).
struct ProtsShape {
    // record is the size of one record in bytes and held the number of whole records after the
    // header, which may be below or above P. Both stay 0 when sound is false.
    bool sound = false;
    int32_t P = 0, D = 0;
    uint64_t record = 0, held = 0;
};
ProtsShape ShapeOf(const std::string& bytes) {
    ProtsShape s;
    if (bytes.size() < 8) return s;
    s.P = fuzzsupport::WordAt(bytes, 0);
    s.D = fuzzsupport::WordAt(bytes, 4);
    s.sound = s.P >= 0 && s.D >= 0;
    if (!s.sound) return s;
    // A record is D means, D vars and one prior, 4 bytes each. With D = 3 it takes 28 bytes, so a
    // 70-byte file holds (70 - 8) / 28 = 2 records and 6 bytes over. The 64-bit product cannot
    // overflow for a large D, and the + 4 keeps the divisor above 0 when D is 0.
    s.record = 8 * uint64_t(s.D) + 4;
    s.held = (bytes.size() - 8) / s.record;
    return s;
}

// The min, max and counts of a run of floats, as info shows them.
struct Summary {
    // Turns true at the first value that is not NaN; until then min and max mean nothing.
    bool any = false;
    float min = 0, max = 0;
    uint64_t nan = 0, inf = 0, zero = 0;
    void Add(float v) {
        // A NaN is counted but must not reach the range: as the first value it would become min
        // and max, and no later comparison could replace it.
        if (std::isnan(v)) {
            ++nan;
            return;
        }
        // Infinities are counted and still take part in the range below; -0 counts as a zero.
        inf += std::isinf(v);
        zero += v == 0;
        if (!any || v < min) min = v;
        if (!any || v > max) max = v;
        any = true;
    }
    void Compare(const JsonValue& json, const char* what) const {
        // With no values, or NaNs alone, there is no range and min has to be null. The counts are
        // compared in both cases.
        if (any) {
            SameValue(Member(json, "min"), min, what);
            SameValue(Member(json, "max"), max, what);
        } else {
            Check(Member(json, "min").kind == JsonValue::Kind::kNull, "an empty range has a min");
        }
        Check(Integer(Member(json, "nan")) == int64_t(nan) &&
                  Integer(Member(json, "infinite")) == int64_t(inf) &&
                  Integer(Member(json, "zero")) == int64_t(zero),
              "a range's counts are not the file's", what);
    }
};

// Copies the input from offset from on; an input that ends there or earlier gives an empty string.
std::string Rest(const uint8_t* data, size_t size, size_t from) {
    return size > from ? std::string(reinterpret_cast<const char*>(data) + from, size - from) : "";
}

void Prots(uint8_t options, const std::string& bytes) {
    const std::string path = fuzzsupport::Scratch("a.prots");
    fuzzsupport::WriteBytes(path, bytes);
    // Bit 0 asks for JSON, bit 1 for --first with bits 4 and 5 as its value, bit 2 for --count
    // with bits 6 and 7 as its value, plus one when bit 3 is set. So 0x5F gives --first 1, --count
    // 2 and JSON.
    const bool json = options & 1;
    std::vector<std::string> args = {"prots", path};
    // Without the options the whole file is asked for: the largest count stands for no limit.
    uint64_t first = 0, count = UINT64_MAX;
    if (options & 2) {
        first = (options >> 4) % 4;
        // Options go in right after the subcommand, ahead of the path, so a later one ends up
        // before an earlier one.
        args.insert(args.begin() + 1, {"--first", std::to_string(first)});
    }
    if (options & 4) {
        count = (options >> 6) + (options & 8 ? 1 : 0);
        args.insert(args.begin() + 1, {"--count", std::to_string(count)});
    }
    if (json) args.insert(args.begin() + 1, "--json");
    const Result r = RunDump(args);
    Legal(r.status, false);
    const ProtsShape s = ShapeOf(bytes);
    if (!s.sound) {
        Check(r.status == 7 && r.out.empty(), "a prots file without a sound header is shown");
        return;
    }
    const uint64_t P = uint64_t(s.P);
    // Clamps the request to the P records the header declares, then to those the file holds. With
    // P = 5, first = 3, count = 4 and 4 records held: from = 3, end = 5, have = 4, so one record
    // is shown and the status is 7.
    const uint64_t from = first < P ? first : P;
    // Compares count with what is left instead of adding first, since from + UINT64_MAX would wrap
    // around.
    const uint64_t end = count < P - from ? from + count : P;
    const uint64_t have = s.held < end ? s.held : end;
    const uint64_t shown = have > from ? have - from : 0;
    // What matters is the range asked for, not the whole file: with P = 10 and 4 records held, a
    // range ending at record 3 still exits 0.
    Check(r.status == (s.held >= end ? 0 : 7), "prots exits with another status",
          std::to_string(r.status));
    if (!json) {
        // The text form has one line more than it has records, so counting newlines is enough to
        // check how many were shown.
        uint64_t lines = 0;
        for (const char c : r.out) lines += c == '\n';
        Check(lines == shown + 1, "prots shows another number of records");
        return;
    }
    const JsonValue v = ParseJson(r.out);
    Check(Integer(Member(v, "P")) == s.P && Integer(Member(v, "D")) == s.D, "prots JSON P or D");
    const JsonValue& protos = Items(Member(v, "prototypes"), size_t(shown), "prototypes");
    for (uint64_t j = 0; j < shown; ++j) {
        const JsonValue& record = protos.items[size_t(j)];
        // Records start after the 8-byte header. Within one, mean d lies at 4 * d, var d at 4 * (D
        // + d) and the prior last, at 8 * D.
        const size_t at = size_t(8 + (from + j) * s.record);
        const JsonValue& means = Items(Member(record, "means"), size_t(s.D), "means");
        const JsonValue& vars = Items(Member(record, "vars"), size_t(s.D), "vars");
        for (int32_t d = 0; d < s.D; ++d) {
            SameFloat(means.items[size_t(d)], fuzzsupport::FloatAt(bytes, at + 4 * size_t(d)),
                      "means");
            SameFloat(vars.items[size_t(d)], fuzzsupport::FloatAt(bytes, at + 4 * size_t(s.D + d)),
                      "vars");
        }
        SameFloat(Member(record, "prior"), fuzzsupport::FloatAt(bytes, at + 8 * size_t(s.D)),
                  "prior");
    }
}

// With N, a map is read as the tool reads it and is whole at exactly the size its form
// of N entries makes (at least one word); without N, the file says its own count and is
// whole when it ends on a word.
void Map(uint8_t options, const std::string& input) {
    if (input.size() < 2) return;
    const bool own = options & 2;
    // Keeps N near the number of words in the file, so that both matching and slightly wrong
    // counts come up often. An input of 9 bytes leaves a file of 2 words and gives N from 0 to 5;
    // a first byte of 200 gives 200 % 6 = 2.
    const int32_t n = int32_t(uint8_t(input[0]) % (input.size() / 4 + 4));
    const std::string bytes = input.substr(1);
    const std::string path = fuzzsupport::Scratch("a.map");
    fuzzsupport::WriteBytes(path, bytes);
    const bool json = options & 1;
    std::vector<std::string> args = {"map", path};
    if (!own) args.push_back(std::to_string(n));
    if (json) args.insert(args.begin() + 1, "--json");
    const Result r = RunDump(args);
    Legal(r.status, false);
    // Also guards the code below: WordAt needs 4 bytes, and words - 1 would wrap around at 0
    // words.
    if (bytes.size() < 4) {
        Check(r.status == 7 && r.out.empty(), "a map without a word is shown");
        return;
    }
    const uint64_t words = bytes.size() / 4;
    const int32_t firstWord = fuzzsupport::WordAt(bytes, 0);
    // A map may lead with its entry count, and then its entries are stored one higher than they
    // are shown. Without N, the words 2, 7, 9 count as such a map, as two words follow the 2, and
    // show the entries 6 and 8. With N, the leading word has to equal N instead.
    const bool counted = own ? firstWord >= 0 && uint64_t(firstWord) == words - 1 : firstWord == n;
    const size_t first = counted ? 4 : 0;
    const uint64_t room = (bytes.size() - first) / 4;
    const uint64_t expected = own ? room : uint64_t(n);
    const uint64_t present = room < expected ? room : expected;
    // The minimum of 4 matters for N = 0 without a leading count, where the formula alone gives 0
    // bytes: such a map is whole with exactly one word.
    const uint64_t needed = std::max<uint64_t>(4, first + 4 * expected);
    // Bytes left over make a map not whole, just as missing ones do: 14 bytes read without N hold
    // 3 words and 2 bytes more, so the status is 7.
    const bool whole = room >= expected && bytes.size() == needed;
    Check(r.status == (whole ? 0 : 7), "map exits with another status", std::to_string(r.status));
    if (!json) return;
    const JsonValue v = ParseJson(r.out);
    const JsonValue& form = Member(v, "counted");
    Check(form.kind == JsonValue::Kind::kBool && form.boolean == counted, "map JSON form");
    const JsonValue& entries = Items(Member(v, "entries"), size_t(present), "entries");
    for (uint64_t j = 0; j < present; ++j) {
        // Widened to 64 bits before the subtraction, because the smallest int32 minus 1 would
        // overflow.
        Check(Integer(entries.items[size_t(j)]) ==
                  int64_t{fuzzsupport::WordAt(bytes, first + 4 * size_t(j))} - (counted ? 1 : 0),
              "a map JSON entry is not the file's");
    }
}

void Ranks(uint8_t options, const std::string& bytes) {
    const std::string path = fuzzsupport::Scratch("a.lci");
    fuzzsupport::WriteBytes(path, bytes);
    const bool json = options & 1;
    const Result r = RunDump(json ? std::vector<std::string>{"ranks", "--json", path}
                                  : std::vector<std::string>{"ranks", path});
    Legal(r.status, false);
    // 100 bytes are the 25 words compared below; a longer file also exits 0.
    Check(r.status == (bytes.size() >= 100 ? 0 : 7), "ranks exits with another status");
    if (!json || bytes.size() < 100) return;
    const JsonValue v = ParseJson(r.out);
    const JsonValue& words = Items(Member(v, "words"), 25, "words");
    for (size_t w = 0; w < 25; ++w)
        Check(Integer(words.items[w]) == fuzzsupport::WordAt(bytes, 4 * w),
              "a ranks JSON word is not the file's");
    // Each letter with the index of its word, so P is read at byte 16. SetInfo holds the same
    // table and must change along with this one.
    const std::pair<const char*, size_t> named[] = {
        {"P", 4}, {"A", 13}, {"B", 18}, {"D", 19}, {"L", 20}};
    for (const auto& [letter, w] : named)
        Check(Integer(Member(v, letter)) == fuzzsupport::WordAt(bytes, 4 * w), "a named ranks word",
              letter);
}

void ProtsInfo(uint8_t options, const std::string& bytes) {
    const std::string path = fuzzsupport::Scratch("i.prots");
    fuzzsupport::WriteBytes(path, bytes);
    const bool json = options & 1;
    const Result r = RunDump(json ? std::vector<std::string>{"info", "--json", path}
                                  : std::vector<std::string>{"info", path});
    Legal(r.status, false);
    const ProtsShape s = ShapeOf(bytes);
    if (!s.sound) {
        Check(r.status == 7 && r.out.empty(), "info of a prots file without a header is shown");
        return;
    }
    // Records past the P declared ones are ignored, so a longer file still exits 0. The reported
    // record count is this capped number, not s.held.
    const uint64_t held = s.held < uint64_t(s.P) ? s.held : uint64_t(s.P);
    Check(r.status == (held == uint64_t(s.P) ? 0 : 7), "info exits with another status");
    if (!json) return;
    // The ranges cover the records that are there, so a file cut short is still compared in full
    // up to its last whole record.
    Summary means, vars, priors;
    for (uint64_t j = 0; j < held; ++j) {
        const size_t at = size_t(8 + j * s.record);
        for (int32_t d = 0; d < s.D; ++d) {
            means.Add(fuzzsupport::FloatAt(bytes, at + 4 * size_t(d)));
            vars.Add(fuzzsupport::FloatAt(bytes, at + 4 * size_t(s.D + d)));
        }
        priors.Add(fuzzsupport::FloatAt(bytes, at + 8 * size_t(s.D)));
    }
    const JsonValue v = ParseJson(r.out);
    Check(Integer(Member(v, "P")) == s.P && Integer(Member(v, "D")) == s.D &&
              Integer(Member(v, "records")) == int64_t(held) &&
              Integer(Member(v, "bytes")) == int64_t(bytes.size()),
          "info JSON counts are not the file's");
    means.Compare(Member(v, "means"), "means");
    vars.Compare(Member(v, "vars"), "vars");
    priors.Compare(Member(v, "priors"), "priors");
}

// Writes the set's files; gives the tool options that name them.
std::vector<std::string> WriteSet(const fuzzsupport::ModelFiles& files) {
    const std::array<std::string, 8> paths = fuzzsupport::WriteModelFiles(files);
    std::vector<std::string> options;
    // Flag and path form a single argument. The flags are matched to the paths by position, so
    // kModelFlags and the array from WriteModelFiles must keep the same order.
    for (size_t k = 0; k < paths.size(); ++k) {
        options.push_back(std::string("-") + fuzzsupport::kModelFlags[k] + paths[k]);
    }
    return options;
}

void SetInfo(uint8_t options, const uint8_t* data, size_t size) {
    const fuzzsupport::ModelFiles files = fuzzsupport::SplitModelInput(data, size);
    std::vector<std::string> args = WriteSet(files);
    const bool json = options & 1;
    args.insert(args.begin(), "info");
    if (json) args.insert(args.begin() + 1, "--json");
    const Result r = RunDump(args);
    Legal(r.status, false);
    // The ranks file decides first: missing gives 5, and under 100 bytes gives 7 even when other
    // files are missing too. With a long enough one, another missing file gives 5. For a set with
    // all its files, the status is held just to the legal values.
    const bool counts = files[0] && files[0]->size() >= 100;
    if (!files[0]) Check(r.status == 5, "info of a set without its ranks file is not 5");
    if (files[0] && !counts) Check(r.status == 7, "info of a short ranks file is not 7");
    if (!counts) return;
    bool all = true;
    for (const auto& file : files) all = all && file.has_value();
    if (!all) Check(r.status == 5, "info of a set with a missing file is not 5");
    if (!json) return;
    const JsonValue v = ParseJson(r.out);
    const std::string& ranks = *files[0];
    const JsonValue& c = Member(v, "counts");
    const std::pair<const char*, size_t> named[] = {
        {"P", 4}, {"A", 13}, {"B", 18}, {"D", 19}, {"L", 20}};
    for (const auto& [letter, w] : named)
        Check(Integer(Member(c, letter)) == fuzzsupport::WordAt(ranks, 4 * w), "an info count",
              letter);
    // All eight files are listed in set order, present or not: a present one with its size, a
    // missing one with an error text in its place.
    const JsonValue& listed = Items(Member(v, "files"), 8, "files");
    for (size_t k = 0; k < 8; ++k) {
        const JsonValue& file = listed.items[k];
        if (files[k]) {
            Check(Integer(Member(file, "bytes")) == int64_t(files[k]->size()),
                  "an info file size is not the file's", fuzzsupport::kModelFiles[k]);
        } else {
            Check(Member(file, "error").kind == JsonValue::Kind::kString, "no error for a file");
        }
    }
    Summary weights;
    // P is word 4 of the ranks file, and at most P weights are read. A 10-byte priors file with P
    // = 5 gives 2 weights. With no such file, or P not above 0, the summary stays empty and the
    // JSON must show a null min and zero counts.
    const int32_t P = fuzzsupport::WordAt(ranks, 16);
    if (files[5] && P > 0) {
        const std::string& priors = *files[5];
        const uint64_t have = std::min<uint64_t>(priors.size() / 4, uint64_t(P));
        for (uint64_t i = 0; i < have; ++i)
            weights.Add(PriorWeight(reinterpret_cast<const unsigned char*>(priors.data()) + 4 * i));
    }
    weights.Compare(Member(v, "prior_weights"), "prior weights");
}

void SetCheck(const uint8_t* data, size_t size) {
    const fuzzsupport::ModelFiles files = fuzzsupport::SplitModelInput(data, size);
    std::vector<std::string> args = WriteSet(files);
    args.insert(args.begin(), "check");
    // Asks for the tail alone; the whole output could be far longer than the input.
    const Result r = RunDump(args, true);
    Legal(r.status, false);
    bool all = true;
    for (const auto& file : files) all = all && file.has_value();
    if (!all) {
        Check(r.status == 5, "check of a set with a missing file is not 5");
        return;
    }
    // Starts the search before the final newline, so that it finds the one ending the line before.
    // For "x", a newline, "2 inconsistencies found" and a newline, 26 characters, it starts at 24,
    // finds 1 and takes the line from 2. When no earlier newline is found, the line starts at 0.
    const size_t last = r.out.rfind('\n', r.out.size() >= 2 ? r.out.size() - 2 : 0);
    const std::string line = r.out.substr(last == std::string::npos ? 0 : last + 1);
    unsigned long long n = 0;
    char word[32] = {};
    // The width of 31 leaves room for the closing zero in word. sscanf returns 2 whether or not
    // "found" follows, which is why that word is looked for separately.
    Check(std::sscanf(line.c_str(), "%llu %31s found", &n, word) == 2 &&
              std::string(word) == (n == 1 ? "inconsistency" : "inconsistencies") &&
              line.find(" found") != std::string::npos,
          "check does not end with its count", line);
    // Ties the two together in both directions: status 0 with a count of 0, and 7 with any other
    // count.
    Check((r.status == 0) == (n == 0) && (r.status == 0 || r.status == 7),
          "check's status is not its count's", std::to_string(r.status) + " " + line);
}

void Diff(uint8_t options, const std::string& input) {
    if (input.size() < 2) return;
    // The remainder is at most size - 1, so the first file always fits and the second may be
    // empty. With 21 bytes of input and a first byte of 3, split is 12: the first file gets 12
    // bytes and the second the last 8.
    const size_t split = size_t(uint8_t(input[0])) * 4 % input.size();
    const std::string a = input.substr(1, split);
    const bool same = options & 2;
    const std::string b =
        same ? a : input.substr(1 + split > input.size() ? input.size() : 1 + split);
    const std::string pathA = fuzzsupport::Scratch("d1.prots");
    const std::string pathB = fuzzsupport::Scratch("d2.prots");
    fuzzsupport::WriteBytes(pathA, a);
    fuzzsupport::WriteBytes(pathB, b);
    std::vector<std::string> args = {"diff"};
    // Bit 2 adds a tolerance of 0 to 3 ulp, bit 3 one of 0.5, and both may be given in one call;
    // bit 0 adds --max with 0 to 3.
    if (options & 4)
        args.insert(args.end(), {"--tolerance", std::to_string((options >> 4) % 4) + "ulp"});
    if (options & 8) args.insert(args.end(), {"--tolerance", "0.5"});
    if (options & 1) args.insert(args.end(), {"--max", std::to_string(options >> 6)});
    args.push_back(pathA);
    args.push_back(pathB);
    const Result r = RunDump(args);
    Legal(r.status, true);
    // The arguments built above are well formed whatever the files hold, so status 2 would be
    // wrong for any input.
    Check(r.status != 2, "diff refuses a sound call");
    const ProtsShape s = ShapeOf(a);
    // Asked just of a file with a sound header and all its P records. It holds for NaN values too,
    // which must not count as different from themselves here.
    if (same && s.sound && s.held >= uint64_t(s.P)) {
        Check(r.status == 0, "diff of a file against its own bytes finds a difference",
              std::to_string(r.status));
    }
}

}  // namespace

// libFuzzer calls this once before the first input, while descriptor 2 is still the real standard
// error.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Sanitizer reports go to the real standard error while a call's goes to /dev/null.
    stderrCopy = dup(STDERR_FILENO);
    __sanitizer_set_report_fd(reinterpret_cast<void*>(intptr_t(stderrCopy)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The selector and options bytes are read without further tests, so shorter inputs are passed
    // over.
    if (size < 2) return 0;
    const uint8_t options = data[1];
    // The remainder maps every byte value to one of the seven cases: 9 runs Ranks, as 9 % 7 = 2.
    switch (data[0] % 7) {
        case 0:
            Prots(options, Rest(data, size, 2));
            break;
        case 1:
            Map(options, Rest(data, size, 2));
            break;
        case 2:
            Ranks(options, Rest(data, size, 2));
            break;
        case 3:
            ProtsInfo(options, Rest(data, size, 2));
            break;
        case 4:
            // The model set cases pass the raw bytes on, because SplitModelInput does its own
            // division into files.
            SetInfo(options, data + 2, size - 2);
            break;
        case 5:
            // No options are used here, but their byte is still skipped, so the file bytes begin
            // at the same place in every case.
            SetCheck(data + 2, size - 2);
            break;
        case 6:
            Diff(options, Rest(data, size, 2));
            break;
    }
    return 0;
}
