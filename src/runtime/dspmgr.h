// The console display: labelled progress lines on standard output.
#pragma once

class DspMgr {
  public:
    enum Kind : unsigned {
        Version = 0,
        Step = 1,
        Sequence = 2,
        Process = 3,
        Status = 4,
        Plain = 5
    };

    // Prints text with the kind's format and flushes standard output. Kinds above 5
    // (negative values included) print nothing. The text is never used as a format.
    static void Show(unsigned kind, const char* text);
};

// Shows the "Sequence:" and " Process:" lines of a stage when threshold < level.
void ShowStage(int level, int threshold, const char* sequence, const char* process);
