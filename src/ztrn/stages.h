// The stages of a run, in the order the driver calls them after the Prologue. Every
// failure ends the run through the system manager's Quit.
#pragma once

#include <cstddef>

// Reads the 100-byte ranks control header into State.RanksControl: 0, or -1 when the
// file does not open or is shorter (the stored header is then left as it was), with why
// in words in why (whyBytes long).
int Read_Ranks_Control(const char* path, char* why, size_t whyBytes);

void Initialize();
void Expand_Prots();
void Write_Prots();
void Write_Maps();
void Epilogue();
