// The text of an open stanza object as a whole-file save writes it, for comparing two
// objects and for reading a saved text back.
#pragma once

#include <string>

#include "stanza/stanza.h"

namespace fuzzsupport {

// What Stanza::writeall gives; aborts when it fails (it writes to memory).
std::string WrittenText(Stanza& s);

// True when the bytes hold a carriage return or a NUL: texts that a save does not give
// back byte for byte by design (a carriage return before a line feed is dropped when
// read; a NUL is refused when read on the branch that adds that refusal).
bool HasUnsavedBytes(const std::string& text);

}  // namespace fuzzsupport
