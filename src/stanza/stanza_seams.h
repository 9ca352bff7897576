// Test hooks of the stanza library. Inert unless a test arms them.
#pragma once

namespace stanza_seam {

// Makes the nth allocation of the library from now fail (1: the next one). 0 disarms.
void FailAllocation(long nth);
// True when the armed allocation failure has happened.
bool AllocationFailed();

// Steps of writing a file that can be made to fail.
enum class SaveStep {
    None,
    Open,    // opening the file written (the temporary file of a rewrite, or the append)
    Write,   // one piece of a record: blank line, header, name line or tag line
    Flush,   // the final flush of a rewrite
    Close,   // the close of a rewrite's temporary file
    Rename,  // the rename of a rewrite's temporary file over the file
};
// Makes the nth occurrence of step from now fail (with errno ENOSPC, or EIO for the
// rename). SaveStep::None disarms.
void FailSaveStep(SaveStep step, long nth = 1);
// True when the armed step failure has happened.
bool SaveStepFailed();

// Disarms both hooks.
void Disarm();

}  // namespace stanza_seam
