// The three outcomes of reading a setting, from the settings store that stands in for
// the registry on POSIX (a directory tree under $SPCH_REGISTRY, a key a directory, a
// value a file) or from the registry on Windows: platform::ReadSetting (platform.h).
#pragma once

// Found: the value's text; Absent: the key or the value does not exist (the environment
// answers); Failed: it cannot be read (no answer).
enum class StoreOutcome { Found, Absent, Failed };
