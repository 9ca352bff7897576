// The one parser of a count on a companion command's line: decimal digits only, no
// sign, no blanks, not empty, at most a given largest value.
#pragma once

#include <string>

// Sets value to the count that text spells and gives true; gives false, value left as
// it was, for any other text (" 4", "+4", "4x", "") or a count above max.
inline bool ParseCount(const std::string& text, unsigned long long max, unsigned long long& value) {
    if (text.empty()) return false;
    unsigned long long n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const unsigned digit = unsigned(c - '0');
        if (digit > max || n > (max - digit) / 10) return false;
        n = n * 10 + digit;
    }
    value = n;
    return true;
}
