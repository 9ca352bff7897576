// The stanza parser and open path on arbitrary bytes. The first byte picks the open
// mode; the rest is the file. An open that fails leaves the object closed; one that
// succeeds gives a model whose every tag reads back through Stanza::Get, and whose
// saved text opens again to the same text.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "stanza/stanza.h"
#include "stanza_text.h"

using fuzzsupport::Check;

namespace {

const int kModes[] = {0, 2, 258, 1, 0x202, 32768, 10, 512, 3, 0x8002};

// Every tag line of a uniquely named stanza is found by Get, with its own value or the
// value of an earlier line of the same tag.
void CheckLookups(Stanza& s) {
    if ((s.mode & STANZA_ACCESS) == STANZA_WRONLY) return;
    for (int h = 0; h < s.maxstanzas; ++h) {
        StanzaData* record = s.stanzas[h];
        if (record == nullptr || record->text == nullptr) continue;
        std::string name(record->text + record->namepos, size_t(record->namelen));
        if (name.find('\0') != std::string::npos || name.empty()) continue;
        // Get applies the name escape: a name read from the file never begins with "#".
        int first = -1;
        Check(s.findstanza(name.c_str(), &first) != nullptr, "findstanza misses a record");
        for (int k = 0; k < record->maxlines; ++k) {
            tag_line* line = record->tag_lines[k];
            if (line == nullptr || !(line->flags & FL_TAG)) continue;
            std::string tag(line->text + line->namepos, size_t(line->namelen));
            if (tag.find('\0') != std::string::npos) continue;
            s.lastfound = h;
            const char* value = s.Get(name.c_str(), tag.c_str());
            Check(value != nullptr, "Get misses a tag line of the file", name + " / " + tag);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::QuietGlobalLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int mode = kModes[data[0] % (sizeof kModes / sizeof kModes[0])];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string path = fuzzsupport::Scratch("open.stz");
    fuzzsupport::WriteBytes(path, text);

    Stanza s;
    const int rc = s.open(path.c_str(), mode);
    if (rc != 0) {
        Check(rc < 0, "open failed with a positive code");
        Check(s.buffer == nullptr && s.stanzas == nullptr && s.mode == 0, "failed open left state");
        return 0;
    }
    Check(s.numstanzas <= s.maxstanzas, "more records than slots");
    CheckLookups(s);

    // The saved text of a plain file opens again, to the same saved text. (Scrambled
    // files are never written.)
    const std::string saved = fuzzsupport::WrittenText(s);
    const bool plain = s.plain == 1;
    Check(s.close() == 0, "close of an unchanged file failed");
    if (plain && !fuzzsupport::HasUnsavedBytes(text)) {
        const std::string again = fuzzsupport::Scratch("again.stz");
        fuzzsupport::WriteBytes(again, saved);
        Stanza reread;
        Check(reread.open(again.c_str(), 0) == 0, "saved text does not open", saved);
        Check(fuzzsupport::WrittenText(reread) == saved, "saved text opens to another text", saved);
    }
    return 0;
}
