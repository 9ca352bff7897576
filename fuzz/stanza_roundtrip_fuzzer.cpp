// Set, then save: a stanza text opened for reading and writing, a series of
// Stanza::Set calls (values, deletions), saves, closes and reopens, then a read-only
// reopen. Every value that was set reads back, every deleted tag is gone, every tag
// the series did not touch keeps the value it had, and the saved file parses.
//
// Names and values are kept to those that a line gives back as they were passed: no
// blanks at either end of a name, none at the start of a value, no carriage return at
// its end (the line's own format trims or drops them). Stanzas whose name the file
// holds more than once are not checked: a lookup there depends on where the last one
// ended.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "fuzz_support.h"
#include "stanza/stanza.h"
#include "stanza_text.h"

using fuzzsupport::Check;

namespace {

using Key = std::pair<std::string, std::string>;  // stanza as stored (escaped), tag

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// Short names from a small alphabet, so that the series meets the same names again.
std::string Name(FuzzedDataProvider& in) {
    static const char kChars[] = "abAB#:= \t\\x";
    std::string name;
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, 4);
    for (size_t k = 0; k < n; ++k) name += kChars[in.ConsumeIntegralInRange<size_t>(0, 10)];
    return name;
}

std::string Trimmed(std::string s) {
    while (!s.empty() && IsBlank(s.back())) s.pop_back();
    size_t start = 0;
    while (start < s.size() && IsBlank(s[start])) ++start;
    return s.substr(start);
}

std::string Value(FuzzedDataProvider& in) {
    std::string v = in.ConsumeRandomLengthString(40);
    for (char& c : v) {
        if (c == '\n' || c == '\0') c = '.';
    }
    size_t start = 0;
    while (start < v.size() && IsBlank(v[start])) ++start;
    v = v.substr(start);
    while (!v.empty() && v.back() == '\r') v.pop_back();
    return v;
}

// The name a stanza is stored under: the name escape of lookups and updates.
std::string Stored(const std::string& name) {
    return !name.empty() && name[0] == '#' ? "\\" + name : name;
}

// The stanzas and tags of an open file: how often each stored name occurs, and the
// first value of each tag of each stanza.
struct Contents {
    std::map<std::string, int> names;
    std::map<Key, std::string> values;
    std::set<Key> repeated;  // tags a stanza holds more than once
};

Contents Read(Stanza& s) {
    Contents c;
    for (int h = 0; h < s.maxstanzas; ++h) {
        StanzaData* r = s.stanzas[h];
        if (r == nullptr || r->text == nullptr) continue;
        const std::string name(r->text + r->namepos, size_t(r->namelen));
        ++c.names[name];
        for (int k = 0; k < r->maxlines; ++k) {
            tag_line* line = r->tag_lines[k];
            if (line == nullptr || !(line->flags & FL_TAG)) continue;
            const Key key{name, std::string(line->text + line->namepos, size_t(line->namelen))};
            if (!c.values.emplace(key, line->text + line->valuepos).second) c.repeated.insert(key);
        }
    }
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::QuietGlobalLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string path = fuzzsupport::Scratch("roundtrip.stz");
    const std::string initial = in.ConsumeRandomLengthString(2000);
    if (fuzzsupport::HasUnsavedBytes(initial)) return 0;
    fuzzsupport::WriteBytes(path, initial);

    auto s = std::make_unique<Stanza>();
    if (s->open(path.c_str(), 258) != 0) return 0;
    const Contents before = Read(*s);

    std::map<Key, std::optional<std::string>> expected;  // nullopt: deleted
    std::set<std::string> created;                       // stanzas the series made
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 9)) {
            case 0:
                Check(s->save() == 0, "save failed");
                break;
            case 1:
                Check(s->close() == 0, "close failed");
                Check(s->open(path.c_str(), 258) == 0, "saved file does not reopen",
                      fuzzsupport::ReadBytes(path));
                break;
            default: {
                const std::string stanza = Trimmed(Name(in));
                const std::string tag = Trimmed(Name(in));
                const bool remove = in.ConsumeIntegralInRange(0, 4) == 0;
                const std::string value = Value(in);
                const int rc =
                    s->Set(stanza.c_str(), tag.c_str(), remove ? nullptr : value.c_str());
                if (rc != 0) break;
                const Key key{Stored(stanza), tag};
                if (!before.names.count(key.first)) created.insert(key.first);
                if (remove) {
                    expected[key] = std::nullopt;
                } else {
                    expected[key] = value;
                }
            }
        }
    }
    Check(s->close() == 0, "final close failed");
    s.reset();

    Stanza r;
    const std::string saved = fuzzsupport::ReadBytes(path);
    Check(r.open(path.c_str(), 0) == 0, "saved file does not parse", saved);
    const Contents after = Read(r);
    for (const auto& [key, value] : expected) {
        const auto count = after.names.find(key.first);
        if (count == after.names.end() || count->second != 1) {
            Check(count != after.names.end() || !value, "a stanza set is missing", saved);
            continue;
        }
        if (before.repeated.count(key)) continue;  // a deletion uncovers the next line
        const char* got = r.Get(key.first.c_str(), key.second.c_str());
        if (value) {
            Check(got != nullptr && *value == got, "a value set does not read back",
                  key.first + " / " + key.second + " = " + *value + "\n" + saved);
        } else {
            Check(got == nullptr, "a deleted tag reads back", key.first + " / " + key.second);
        }
    }
    for (const auto& [key, value] : before.values) {
        if (expected.count(key) || before.names.at(key.first) != 1) continue;
        const char* got = r.Get(key.first.c_str(), key.second.c_str());
        Check(got != nullptr && value == got, "an untouched value changed",
              key.first + " / " + key.second + "\n" + saved);
    }
    return 0;
}
