// Scrambled stanza files: the input is a stanza text, scrambled by the tests' own
// scrambler. Opened read-only, the scrambled file must give exactly what the plain
// file gives (same code, same text); opened for writing, it must be refused.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "stanza/stanza.h"
#include "stanza_text.h"
#include "support.h"

using fuzzsupport::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::QuietGlobalLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // The scrambler needs a first byte below 128, which is also what makes the plain
    // file plain.
    if (!text.empty() && static_cast<unsigned char>(text[0]) >= 128) text[0] &= 0x7F;
    const std::string scrambled = stanza_test::Scramble(text);
    const std::string scrambledPath = fuzzsupport::Scratch("scrambled.stz");
    fuzzsupport::WriteBytes(scrambledPath, scrambled);

    Stanza s;
    const int rc = s.open(scrambledPath.c_str(), 0);
    Check(rc <= 0, "open gave a positive code");
    Check(text.empty() || rc != 0 || s.plain == 0, "scrambled file taken as plain");
    const std::string got = rc == 0 ? fuzzsupport::WrittenText(s) : std::string();
    s.close();

    // A plain file drops a carriage return before a line feed; a scrambled one keeps it.
    if (text.find("\r\n") == std::string::npos) {
        const std::string plainPath = fuzzsupport::Scratch("plain.stz");
        fuzzsupport::WriteBytes(plainPath, text);
        Stanza p;
        const int plainRc = p.open(plainPath.c_str(), 0);
        Check(plainRc == rc, "scrambled and plain open differ in code");
        if (plainRc == 0) {
            Check(fuzzsupport::WrittenText(p) == got, "scrambled and plain texts differ", got);
        }
    }

    if (!text.empty()) {
        Stanza w;
        Check(w.open(scrambledPath.c_str(), 2) == -44, "scrambled file opened for writing");
        Check(w.buffer == nullptr && w.mode == 0, "refused open left state");
    }
    return 0;
}
