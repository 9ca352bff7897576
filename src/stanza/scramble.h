// Scrambled stanza files: detection and the process-wide descrambler.
#pragma once

// Seed of the descrambler's generator; whatever scrambles a file must use it too.
constexpr unsigned STANZA_SCRAMBLE_SEED = 0x5EED;

// 1 when the file at path is plain (or missing, or empty), 0 when scrambled. Resets the
// descrambler for one file.
int isplain(const char* path);
// Descrambles the next byte of the file that isplain last prepared.
int descramble(int byte);
