// Option values with their "$" references: a setting of two or more name characters, or
// another option's value. The working text has no length limit.

#include "argmgr/argmgr.h"
#include "runtime/settings.h"

namespace {

bool IsAlnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool IsNameChar(char c) {
    return IsAlnum(c) || c == '_';
}

}  // namespace

std::string ArgMgr::GetValue(const char* flag) const {
    int n = FindByFlag(flag);
    if (n < 0 || values_[n] == nullptr) return kNotAvailable;
    std::string text = values_[n];
    if (text == kNotAvailable || text.find('$') == std::string::npos) return text;

    // Left to right; what is put in is not scanned again.
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] != '$') {
            out += text[at++];
        } else {
            at = Substitute(text, at, out);
        }
    }
    return out;
}

size_t ArgMgr::Substitute(const std::string& text, size_t at, std::string& out) const {
    if (at + 1 == text.size()) {  // a "$" at the end stays
        out += '$';
        return text.size();
    }
    const char next = text[at + 1];
    if (at + 2 < text.size() && IsAlnum(next) && IsAlnum(text[at + 2])) {
        size_t end = at + 3;
        while (end < text.size() && IsNameChar(text[end])) ++end;
        // The lookup upper-cases its own copy of the name.
        std::string name = text.substr(at + 1, end - at - 1);
        if (const char* answer = GetSetting(name.data())) {
            out += answer;
            return end;
        }
    }
    int n = FindByLetter(next);
    if (n >= 0) {
        out += values_[n] != nullptr ? values_[n] : kNotAvailable;
    } else {
        out += '$';
        out += next;
    }
    return at + 2;
}
