// Settings lookup: the SPCH_ installation settings from the settings store (the registry
// on Windows), every other name (and a setting the store does not hold) from the
// environment.
#pragma once

#include <string>

// Upper-cases name in place and answers it, or returns null. An answer taken from the
// settings store stays valid until the next lookup; an environment answer until the
// environment changes. No message is written on any path.
const char* GetSetting(char* name);

// The training directory: the SPCH_TRN setting, or "./" (".\" on Windows).
std::string TrainingDirectory();
// The files of the run named run under it: its log "TRN/RUN/RUN.log" and its run status
// file "TRN/RUN.sta" (with "\" between the names on Windows).
std::string RunLogPath(const std::string& run);
std::string RunStatusPath(const std::string& run);
