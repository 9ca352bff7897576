// tamrill-dump's main, renamed so that dump_fuzzer calls it in its own process.
#define main TamrillDumpMain
#include "../tools/dump/main.cpp"
