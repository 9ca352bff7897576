// Test hooks of the outputs that appear whole: each step of a set's life can be made to
// fail, to pause or to meet a signal. Inert unless a test sets a hook.
#pragma once

namespace output_seam {

enum class Step {
    kLock,    // taking the folder's lock
    kCreate,  // creating an output's temporary file
    kWrite,   // writing its bytes
    kSync,    // its fsync
    kClose,   // its close
    kKeep,    // keeping the file an output replaces under a temporary name
    kPlace,   // the rename of an output's temporary file into place
};

// Called before each step; a nonzero result makes the step fail with that errno. The
// hook runs on the command's thread, with the set's state consistent.
using Hook = int (*)(Step step);
void SetHook(Hook hook);

}  // namespace output_seam
