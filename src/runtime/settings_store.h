// The settings store that stands in for the registry: a directory tree under
// $SPCH_REGISTRY, a key a directory, a value a file.
#pragma once

#include <string>

enum class StoreOutcome { Found, Absent, Failed };

// Reads value valueName of key keyPath (components separated by "\"). Found fills text;
// Absent means the key or the value does not exist; Failed means it cannot be read.
StoreOutcome ReadStoreValue(const char* keyPath, const char* valueName, std::string& text);
