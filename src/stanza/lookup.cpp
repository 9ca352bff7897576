// Lookup and update by stanza and tag name: Stanza::Get, Stanza::Set and the searches
// under them.
#include <climits>
#include <cstdint>
#include <cstring>

#include "stanza/internal.h"

using stanza_impl::IsBlank;
using stanza_impl::LogError;

// A stanza name as looked up: the name escape puts "\" before a name whose first
// non-blank character is "#" (such a line would otherwise be a comment).
struct Stanza::NameRef {
    const char* prefix;  // "" or "\\"
    const char* name;
    std::size_t length;  // of prefix and name together

    static NameRef Plain(const char* name) { return {"", name, std::strlen(name)}; }

    // Leading blanks are dropped only when the escape applies: "  #a" becomes prefix "\" and name
    // "#a" with length 3, while "  a" keeps its blanks.
    static NameRef Escaped(const char* name) {
        const char* p = name;
        while (*p && IsBlank(*p)) ++p;
        if (*p == '#') return {"\\", p, std::strlen(p) + 1};
        return Plain(name);
    }

    // Prefix and name are compared in two pieces, so no joined string has to be allocated. The
    // length test comes first and keeps both comparisons within the n characters of text.
    bool Matches(const char* text, std::size_t n) const {
        if (n != length) return false;
        std::size_t pre = std::strlen(prefix);
        return std::memcmp(text, prefix, pre) == 0 && std::memcmp(text + pre, name, n - pre) == 0;
    }
};

namespace {

// An empty string also counts as only blanks, so Set needs no separate test for it.
bool OnlyBlanks(const char* s) {
    for (; *s; ++s) {
        if (!IsBlank(*s)) return false;
    }
    return true;
}

const char* Shown(const char* s) {
    return s ? s : "(null)";
}

// The first empty slot of a table at or after from, or -1.
template <class T>
int EmptySlot(T** table, int size, int from) {
    for (int i = from; i < size; ++i) {
        if (!table[i]) return i;
    }
    return -1;
}

// Grows a table by step empty slots; false when it cannot be allocated.
template <class T, class N>
bool Grow(T**& table, N& size, int step) {
    // The old table is released only after the new one exists, so a failed growth leaves table and
    // size as they were.
    T** bigger = stanza_impl::NewTable<T>(static_cast<std::size_t>(size) + step);
    if (!bigger) return false;
    for (N i = 0; i < size; ++i) bigger[i] = table[i];
    stanza_impl::Release(table);
    table = bigger;
    size += step;
    return true;
}

}  // namespace

// Takes the name literally, without the escape that Get and Set apply: a stanza stored as "\#a" is
// found here only under that spelling.
StanzaData* Stanza::findstanza(const char* name, int* handle) {
    if (!name || !*name) return nullptr;
    return find(NameRef::Plain(name), handle);
}

// Starts at the last hit, so repeated calls for one stanza end at once, and wraps around: with 256
// slots and a last hit at 5 it visits 5 to 255, then 0 to 4. It stops early once numstanzas
// occupied slots have been seen. The handle is written only on a hit.
StanzaData* Stanza::find(const NameRef& name, int* handle) {
    if (name.length == 0 || maxstanzas <= 0) return nullptr;
    int start = lastfound >= 0 && lastfound < maxstanzas ? lastfound : 0;
    int seen = 0;
    for (int i = 0; i < maxstanzas && seen < numstanzas; ++i) {
        int h = (start + i) % maxstanzas;
        StanzaData* record = stanzas[h];
        if (!record) continue;
        ++seen;
        if (record->text && name.Matches(record->text + record->namepos,
                                         static_cast<std::size_t>(record->namelen))) {
            if (handle) *handle = h;
            lastfound = h;
            return record;
        }
    }
    return nullptr;
}

// Removed lines leave null slots, so the scan counts occupied ones and stops after numlines of
// them. If a tag occurs twice, the line in the lower slot wins.
tag_line* StanzaData::findtag(const char* tag, int* handle) {
    if (maxlines <= 0 || !tag) return nullptr;
    const std::size_t n = std::strlen(tag);
    int seen = 0;
    for (std::int32_t i = 0; i < maxlines && seen < numlines; ++i) {
        tag_line* line = tag_lines[i];
        if (!line) continue;
        ++seen;
        if ((line->flags & FL_TAG) && static_cast<std::size_t>(line->namelen) == n &&
            std::memcmp(line->text + line->namepos, tag, n) == 0) {
            if (handle) *handle = i;
            return line;
        }
    }
    return nullptr;
}

// The answer points into the line's own text rather than to a copy: a later Set of the same tag
// can overwrite or free it, so callers must copy what they want to keep.
const char* Stanza::Get(const char* stanza, const char* tag) {
    if ((mode & STANZA_ACCESS) == STANZA_WRONLY) {
        LogError("ERROR: Stanza::Get trying to get a value from a writeonly file");
        return nullptr;
    }
    if (!stanza || !tag) return nullptr;
    StanzaData* record = find(NameRef::Escaped(stanza), nullptr);
    tag_line* line = record ? record->findtag(tag) : nullptr;
    return line ? line->text + line->valuepos : nullptr;
}

// A null v removes the tag line, an existing line gets its value replaced, and otherwise a line is
// added, with its stanza if that is new too. Every check of the names and the value runs before
// anything is changed.
int Stanza::Set(const char* s, const char* t, const char* v) {
    if ((mode & STANZA_ACCESS) == STANZA_RDONLY) {
        LogError("ERROR: Stanza::Set trying to set a value in a readonly file");
        return -1;
    }
    // A name of blanks only would write a line that no longer parses: refused like an
    // empty one.
    if (!s || OnlyBlanks(s)) {
        LogError(
            "ERROR: Stanza::Set trying to set a value in stanza with tag %s without giving a "
            "stanza name",
            Shown(t));
        return -3;
    }
    if (!t || OnlyBlanks(t)) {
        LogError(
            "ERROR: Stanza::Set trying to set a value in stanza with stanza %s without giving a "
            "tag name",
            s);
        return -4;
    }
    if (std::strchr(s, '\n') || std::strchr(t, '\n') || (v && std::strchr(v, '\n'))) {
        LogError("ERROR: Stanza::Set stanza, tag, or value contains a \\n, for s=%s, t=%s, v=%s", s,
                 t, Shown(v));
        return -6;
    }
    if (std::strpbrk(t, ":=")) {
        LogError("ERROR: Stanza::Set tag contains a : or = for s=%s, t=%s", s, t);
        return -9;
    }
    const char* tfirst = t;
    while (IsBlank(*tfirst)) ++tfirst;
    // Tags have no escape like that of stanza names, so one that would read as a comment is
    // refused, here without a log entry.
    if (*tfirst == '#') return -8;
    const NameRef name = NameRef::Escaped(s);

    int h = -1;
    int tslot = -1;
    StanzaData* record = find(name, &h);
    tag_line* line = record ? record->findtag(t, &tslot) : nullptr;

    if (line) {
        // While Stanza_changed is 0, new stanzas sit behind the others: with 10 stanzas of which 2
        // are new, slots 0 to 7 are older ones. Touching one of those sets the flag; touching a
        // new one does not.
        if (h < numstanzas - numnew) Stanza_changed = 1;
        if (!v) {
            --record->numlines;
            stanza_impl::FreeLine(line);
            // The table is not closed up; the empty slot waits for a later new line, and a stanza
            // that loses its last line stays.
            record->tag_lines[tslot] = nullptr;
            return 0;
        }
        const std::size_t n = std::strlen(v);
        // valueroom counts characters without the terminator. With room for 3, "ab" is written in
        // place and the room stays 3, while "abcd" needs a new text.
        if (n > static_cast<std::size_t>(line->valueroom)) {
            char* grown = nullptr;
            // Keeps the whole text, terminator included, within INT32_MAX, as positions are stored
            // in 32 bits.
            if (n <= static_cast<std::size_t>(INT32_MAX) - line->valuepos - 1) {
                grown = static_cast<char*>(stanza_impl::Allocate(line->valuepos + n + 1));
            }
            if (!grown) {
                LogError("ERROR: Unable to allocate space to grow tag value");
                return -11;
            }
            std::memcpy(grown, line->text, static_cast<std::size_t>(line->valuepos));
            // The value may lie in the old text: copy it before that is freed.
            std::memcpy(grown + line->valuepos, v, n + 1);
            // Text without FL_OWNED is not the line's to free. Setting the flag below lets the
            // next growth release this one.
            if (line->flags & FL_OWNED) stanza_impl::Release(line->text);
            line->text = grown;
            line->valueroom = static_cast<std::int32_t>(n);
            line->flags |= FL_OWNED;
        } else {
            // v may be a pointer that Get returned for this very line, so the two ranges can
            // overlap.
            std::memmove(line->text + line->valuepos, v, n + 1);
        }
        return 0;
    }

    if (!v) {
        LogError("ERROR: Stanza::Set no value given, and tag line does not exist for s=%s%s, t=%s",
                 name.prefix, name.name, t);
        return -5;
    }

    bool created = false;
    if (!record) {
        int rc = createstanza(name, &h);
        if (rc != 0) return rc;
        record = stanzas[h];
        created = true;
    } else if (h < numstanzas - numnew) {
        Stanza_changed = 1;
    }

    // A refused line leaves no new stanza behind.
    auto refuse = [&](int rc) {
        if (created) dropnewstanza(h);
        return rc;
    };
    int slot;
    // A full table has no holes, so after growing from 8 to 16 the search can start at slot 8.
    // Otherwise the lowest hole is reused, and a new line may land between older ones.
    if (record->numlines == record->maxlines) {
        if (!Grow(record->tag_lines, record->maxlines, 8)) {
            LogError("ERROR: Can't allocate newtag_lines");
            return refuse(-12);
        }
        slot = EmptySlot(record->tag_lines, record->maxlines, record->numlines);
    } else {
        slot = EmptySlot(record->tag_lines, record->maxlines, 0);
    }
    if (slot < 0) {
        LogError("ERROR: Unable to find tag handle in order to create a new tag line");
        return refuse(-14);
    }

    const std::size_t tlen = std::strlen(t);
    const std::size_t vlen = std::strlen(v);
    tag_line* fresh = stanza_impl::New<tag_line>();
    char* text = nullptr;
    // The 5 extra bytes are the tab, the three characters " = " and the terminator.
    if (fresh && tlen + vlen <= static_cast<std::size_t>(INT32_MAX) - 5) {
        text = static_cast<char*>(stanza_impl::Allocate(tlen + vlen + 5));
    }
    if (!text) {
        stanza_impl::Delete(fresh);
        LogError("ERROR: Unable to allocate storage for new tag line");
        return refuse(-15);
    }
    // Tag "rate" with value "16" becomes a tab and "rate = 16" in 11 bytes: name at 1 with length
    // 4, value at 8 with room for 2.
    text[0] = '\t';
    std::memcpy(text + 1, t, tlen);
    std::memcpy(text + 1 + tlen, " = ", 3);
    std::memcpy(text + 4 + tlen, v, vlen + 1);
    fresh->text = text;
    fresh->flags = FL_TAG | FL_OWNED;
    fresh->namepos = 1;
    fresh->namelen = static_cast<std::int32_t>(tlen);
    fresh->valuepos = static_cast<std::int32_t>(tlen + 4);
    fresh->valueroom = static_cast<std::int32_t>(vlen);
    // The line enters the table only when complete, so the failures above have no table entry to
    // undo.
    record->tag_lines[slot] = fresh;
    ++record->numlines;
    return 0;
}

// Adds a stanza without lines and gives its slot back through handle. The caller must have found
// that the name does not exist, as duplicates are not checked here.
int Stanza::createstanza(const NameRef& name, int* handle) {
    int slot;
    if (numstanzas == maxstanzas) {
        if (!Grow(stanzas, maxstanzas, 256)) {
            LogError("ERROR: Can't allocate newstanzas");
            return -12;
        }
        slot = EmptySlot(stanzas, maxstanzas, numstanzas);
    } else {
        slot = EmptySlot(stanzas, maxstanzas, 0);
    }
    // As long as the flag is 0 a new stanza must go directly behind the existing ones, which is
    // what the slot comparisons in Set rely on. Once it is 1, holes may be filled.
    if (!Stanza_changed && slot != numstanzas) {
        LogError(
            "ERROR: Inconsistant stanza file.  Stanza_changed == 0 but shandle != numstanzas.");
        return -16;
    }
    if (slot < 0) {
        LogError("ERROR: Unable to find stanza handle in order to create a new stanza");
        return -13;
    }

    StanzaData* record = stanza_impl::New<StanzaData>();
    char* text = nullptr;
    if (record && name.length <= static_cast<std::size_t>(INT32_MAX) - 2) {
        // Room for the colon and the terminator: the name "#a" is stored as "\#a:" in 5 bytes, and
        // namelen 3 leaves the colon out.
        text = static_cast<char*>(stanza_impl::Allocate(name.length + 2));
    }
    if (!text) {
        stanza_impl::Delete(record);
        LogError("ERROR: Unable to allocate storage for new stanza name");
        return -14;
    }
    const std::size_t pre = std::strlen(name.prefix);
    std::memcpy(text, name.prefix, pre);
    std::memcpy(text + pre, name.name, name.length - pre);
    text[name.length] = ':';
    text[name.length + 1] = '\0';
    record->text = text;
    record->flags = FL_STANZA | FL_OWNED;
    record->namepos = 0;
    record->namelen = static_cast<std::int32_t>(name.length);
    stanzas[slot] = record;
    // Both counts rise together, so numstanzas - numnew is the same before and after.
    ++numnew;
    ++numstanzas;
    *handle = slot;
    return 0;
}

// Undoes createstanza for a stanza that Set could not give its first line. FreeRecord also frees a
// line table already grown for it; the stanza table keeps its size.
void Stanza::dropnewstanza(int handle) {
    stanza_impl::FreeRecord(stanzas[handle]);
    stanzas[handle] = nullptr;
    --numnew;
    --numstanzas;
}
