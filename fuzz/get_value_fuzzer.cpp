// ArgMgr::GetValue's "$" substitution over arbitrary option values, environment
// variables and settings store values, against the substitution table written out
// plainly: "$" at the end stays; "$" and a name of two or more letters, digits and "_"
// (its first two letters or digits) is the setting of that name when there is one; else
// "$" and a character is that option's value ("NA" without one) or stays as it is.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "argmgr/argmgr.h"
#include "fuzz_support.h"

using fuzzsupport::Check;

namespace {

const char* const kOptions[] = {"-p Priors", "-P Out",   "-n Name", "-a Map",
                                "-$ Dollar", "-_ Under", "-x X",    "-p Again"};
const char kFlagLetters[] = "pPna$_xqZ";
// Environment names the values can meet; the lookup upper-cases the name it is given.
const char* const kEnvNames[] = {"SPCH_TRN", "SPCH_BIN", "SPCH_RO", "AB",   "PX",
                                 "P1",       "AB_C",     "XY_",     "PQ_R", "NA"};
// Settings store values: file name and the setting that reads it.
struct StoreValue {
    const char* file;
    const char* setting;
};
const StoreValue kStoreValues[] = {{"Train", "SPCH_TRN"}, {"Bin", "SPCH_BIN"}};

std::string Text(FuzzedDataProvider& in, size_t max) {
    std::string s = in.ConsumeRandomLengthString(max);
    for (char& c : s) {
        if (c == '\0') c = '$';
    }
    return s;
}

bool IsAlnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

struct World {
    std::vector<std::string> args;                  // after the program name
    std::vector<std::optional<std::string>> store;  // file contents, nullopt: no file

    std::optional<std::string> Setting(std::string name) const {
        for (char& c : name) {
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        }
        for (size_t k = 0; k < std::size(kStoreValues); ++k) {
            if (name != kStoreValues[k].setting || !store[k]) continue;
            std::string text = store[k]->substr(0, store[k]->find('\0'));
            if (!text.empty() && text.back() == '\n') text.pop_back();
            if (text.size() > 260) return std::nullopt;
            return text;
        }
        // Every other name is the environment's, the names set here and any other.
        const char* answer = std::getenv(name.c_str());
        if (answer == nullptr) return std::nullopt;
        return std::string(answer);
    }

    // The raw value of option n: the text after the flag of the last argument that
    // begins with its flag, or none.
    std::optional<std::string> Raw(size_t n) const {
        std::optional<std::string> value;
        for (const std::string& arg : args) {
            if (arg.compare(0, 2, std::string(kOptions[n], 2)) == 0) value = arg.substr(2);
        }
        return value;
    }

    std::optional<size_t> ByLetter(char letter) const {
        for (size_t n = 0; n < std::size(kOptions); ++n) {
            if (kOptions[n][1] == letter) return n;
        }
        return std::nullopt;
    }

    std::string Expected(const char* flag) const {
        std::optional<size_t> n;
        for (size_t k = 0; k < std::size(kOptions) && !n; ++k) {
            if (std::string(kOptions[k], 2) == std::string(flag, 2)) n = k;
        }
        if (!n || !Raw(*n)) return "NA";
        const std::string text = *Raw(*n);
        if (text == "NA" || text.find('$') == std::string::npos) return text;
        std::string out;
        size_t at = 0;
        while (at < text.size()) {
            if (text[at] != '$') {
                out += text[at++];
                continue;
            }
            if (at + 1 == text.size()) {
                out += '$';
                break;
            }
            if (at + 2 < text.size() && IsAlnum(text[at + 1]) && IsAlnum(text[at + 2])) {
                size_t end = at + 3;
                while (end < text.size() && (IsAlnum(text[end]) || text[end] == '_')) ++end;
                if (auto answer = Setting(text.substr(at + 1, end - at - 1))) {
                    out += *answer;
                    at = end;
                    continue;
                }
            }
            if (auto k = ByLetter(text[at + 1])) {
                out += Raw(*k).value_or("NA");
            } else {
                out += text.substr(at, 2);
            }
            at += 2;
        }
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string key = fuzzsupport::Scratch("registry");
    const std::string dirs[] = {"/SOFTWARE", "/SOFTWARE/Qel", "/SOFTWARE/Qel/Kelvarine",
                                "/SOFTWARE/Qel/Kelvarine/Engine",
                                "/SOFTWARE/Qel/Kelvarine/Engine/Directories"};
    ::mkdir(key.c_str(), 0777);
    for (const std::string& d : dirs) ::mkdir((key + d).c_str(), 0777);
    setenv("SPCH_REGISTRY", key.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    World world;
    const std::string keyDir =
        fuzzsupport::Scratch("registry/SOFTWARE/Qel/Kelvarine/Engine/Directories/");
    for (const StoreValue& value : kStoreValues) {
        if (in.ConsumeBool()) {
            world.store.push_back(in.ConsumeRandomLengthString(300));
            fuzzsupport::WriteBytes(keyDir + value.file, *world.store.back());
        } else {
            world.store.push_back(std::nullopt);
            fuzzsupport::RemoveFile(keyDir + value.file);
        }
    }
    for (const char* name : kEnvNames) {
        if (in.ConsumeBool()) {
            std::string value = in.ConsumeRandomLengthString(40);
            value = value.substr(0, value.find('\0'));
            setenv(name, value.c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    const size_t count = in.ConsumeIntegralInRange<size_t>(1, 8);
    for (size_t k = 0; k < count; ++k) {
        const char letter = kFlagLetters[in.ConsumeIntegralInRange<size_t>(0, 8)];
        world.args.push_back(std::string("-") + letter + Text(in, 60));
    }

    std::vector<std::vector<char>> storage;
    std::vector<char*> argv;
    storage.push_back({'p', 'r', 'o', 'g', '\0'});
    for (const std::string& arg : world.args) storage.emplace_back(arg.begin(), arg.end());
    for (auto& s : storage) {
        s.push_back('\0');
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    ArgMgr mgr;
    for (const char* option : kOptions) mgr.Declare(option, option[1] == 'x' ? "X Tag" : nullptr);
    mgr.Parse(int(argv.size() - 1), argv.data());
    for (const char* flag : {"-p", "-P", "-n", "-a", "-$", "-_", "-x", "-q", "-Z"}) {
        const std::string want = world.Expected(flag);
        const std::string got = mgr.GetValue(flag);
        Check(got == want, "GetValue differs",
              std::string(flag) + ": got [" + got + "] want [" + want + "]");
    }
    return 0;
}
