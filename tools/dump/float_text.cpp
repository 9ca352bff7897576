/*
 * Formats float32 values and strings for text and JSON output, with FloatJson handling NaN,
 * infinities and negative zero itself and leaving the other values to FloatText.
 */
#include "float_text.h"

#include <cmath>
#include <cstdio>

std::string FloatText(float value) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

std::string FloatJson(float value) {
    if (std::isnan(value)) return "\"NaN\"";
    if (std::isinf(value)) return value < 0 ? "\"-Infinity\"" : "\"Infinity\"";
    // FloatText would give "-0" here, which some JSON readers take as an integer, losing the sign.
    if (value == 0 && std::signbit(value)) return "-0.0";
    return FloatText(value);
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    // As signed char, bytes from 0x80 up would be negative and take the escape branch.
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}
