// Floats as text that reads back to the same float32.
#pragma once

#include <string>

// Nine significant digits ("%.9g"), which read back to the same float32; "inf",
// "-inf", "nan" and "-nan" for the others (a NaN's payload is not shown).
std::string FloatText(float value);

// A JSON value: a number that reads back to the same float32 (negative zero as
// "-0.0", so that it stays a negative zero), or the strings "NaN", "Infinity" and
// "-Infinity" (a NaN's sign and payload are lost).
std::string FloatJson(float value);

// A JSON string literal of text.
std::string JsonString(const std::string& text);
