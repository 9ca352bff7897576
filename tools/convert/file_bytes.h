// Whole files in and out: the converter's inputs are small enough to hold, and holding
// them lets every size be checked before anything is taken from them.
#pragma once

#include <string>

#include "fault.h"

// Reads the whole file at path into bytes.
bool ReadFileBytes(const std::string& path, std::string* bytes, Fault* fault);
// Creates (or truncates) the file at path and writes bytes to it.
bool WriteFileBytes(const std::string& path, const std::string& bytes, Fault* fault);
