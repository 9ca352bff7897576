// The tool's twelve options, in the order it declares them: the flag and description
// (its first two characters are the flag) and the stanza tag of its default. The three
// outputs take no stanza default. Companion commands that take the tool's options
// declare the same table.
#pragma once

#include <cstddef>

struct ToolOption {
    const char* flag;
    const char* tag;  // null: no stanza default
    bool input;       // one of the eight input files
};

inline constexpr ToolOption kToolOptions[] = {
    {"-n Version Name", "Version Name", false},
    {"-p L3 Priors File", "Level 3 Priors File", true},
    {"-i L3 Index File", "Level 3 Index File", true},
    {"-a L3 Map File", "Level 3 Map File", true},
    {"-b L4 Map File", "Level 4 Map File", true},
    {"-q Quant Map File", "Quant Map File", true},
    {"-m Band Means File", "Band Means File", true},
    {"-v Band Variance File", "Band Variance File", true},
    {"-c Configuration File", "Ranks Control File", true},
    {"-O Output Prots File", nullptr, false},
    {"-M Output Map File", nullptr, false},
    {"-P Output Map P File", nullptr, false},
};

inline constexpr size_t kToolOptionCount = sizeof kToolOptions / sizeof kToolOptions[0];
