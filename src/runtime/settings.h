// Settings lookup: the SPCH_ installation settings from the settings store, every
// other name (and a setting the store does not hold) from the environment.
#pragma once

// Upper-cases name in place and answers it, or returns null. An answer taken from the
// settings store stays valid until the next lookup; an environment answer until the
// environment changes. No message is written on any path.
const char* GetSetting(char* name);
