// The quits a run may end in: each stage's codes with its messages.
#pragma once

#include <cstring>

namespace fuzzsupport {

// True when rc and message are a quit that a stage of the tool can make.
inline bool IsStageQuit(int rc, const char* message) {
    // A quit counts only when code and text match in the same row: code 5 with "Unable to write
    // output file" is rejected, because that text is listed under 12.
    static const struct {
        int rc;
        // Must not be empty, since the loop below reads its last character at n - 1. A text ending
        // in "(" accepts whatever follows it; the others must match whole.
        const char* message;
    } kQuits[] = {
        {5, "Unable to open *.lci(c) file"},
        {7, "Inconsistent counts in *.lci(c) file ("},  // a prefix: the counts follow
        {1, "Unable to allocate means array!"},
        {1, "Unable to allocate vars array!"},
        {1, "Unable to allocate index array!"},
        {1, "Unable to allocate stats array!"},
        {1, "Unable to allocate prot_read array!"},
        {5, "Unable to open band means file"},
        {5, "Unable to read band means file"},
        {5, "Unable to open band variance file"},
        {5, "Unable to read band variance file"},
        {5, "Unable to open *.i3i(c) file"},
        {5, "Unable to open *.m3i(c) file"},
        {5, "Unable to open qpr map file"},
        {5, "Unable to open *.p3i(c) file"},
        {5, "Unable to open output prots file"},
        {5, "Unable to open output map file"},
        {5, "Unable to read map file"},
        {7, "Alloarc from map is > allowed!"},
        {7, "Alloarc from map is negative!"},
        {1, "Unable to allocate proto!"},
        {1, "Unable to allocate next proto!"},
        {5, "Unable to read index file"},
        {7, "Level from index is > allowed!"},
        {5, "Unable to read priors file"},
        {12, "Unable to write output file"},
        {5, "Unable to read QPR map file"},
        {7, "Alloarc from QPR map is out of range!"},
        {7, "No. of means to store  > no. of means read in!"},
        {12, "Unable to write means to output file"},
        {12, "Unable to write vars to output file"},
        {12, "Unable to write prior to output file"},
        {12, "Unable to write output map file"},
        {5, "Unable to open *.m4i(c) file"},
        {5, "Unable to open output cpmapp file"},
        {5, "Unable to read L4 map file"},
        {12, "Unable to close output prots file"},
        {12, "Unable to close output cpmapp file"},
        {12, "Unable to close output map file"},
    };
    for (const auto& quit : kQuits) {
        const size_t n = std::strlen(quit.message);
        // Only the last character decides, so the "(c)" inside "Unable to open *.lci(c) file"
        // leaves that row an exact match.
        const bool prefix = quit.message[n - 1] == '(';
        // The code is compared first, so message is read only once a row has the same code; it
        // must then be a non-null, terminated string. The prefix compare stops after n characters,
        // before the terminator, so code 7 with "Inconsistent counts in *.lci(c) file (3, 4)"
        // matches.
        if (rc == quit.rc && (prefix ? std::strncmp(message, quit.message, n) == 0
                                     : std::strcmp(message, quit.message) == 0)) {
            return true;
        }
    }
    return false;
}

}  // namespace fuzzsupport
