// The run's first step: the tool's options, the run's identity, the system manager's start.
#pragma once

void Prologue(int argc, char** argv);
