// The parse of a stanza file's text, in place over the file buffer: Stanza::buildmap
// over the whole text, StanzaData::readdata for one stanza.
#include <cstring>

#include "stanza/internal.h"

using stanza_impl::IsBlank;
using stanza_impl::LogError;

namespace {

// The line starting at p: first is its first non-blank character (or its line feed,
// or end), lf its line feed (or end).
struct Line {
    char* first;
    char* lf;
};

Line ScanLine(char* p, char* end) {
    Line line{p, p};
    while (line.first < end && *line.first != '\n' && IsBlank(*line.first)) ++line.first;
    line.lf = line.first;
    while (line.lf < end && *line.lf != '\n') ++line.lf;
    return line;
}

bool IsBlankLine(const Line& line) {
    return line.first == line.lf;
}

// The last ":" in (first, lf), or null.
char* LastColon(char* first, char* lf) {
    for (char* q = lf - 1; q > first; --q) {
        if (*q == ':') return q;
    }
    return nullptr;
}

// Length of the name from first to the last non-blank character before stop.
std::int32_t NameLength(const char* first, const char* stop) {
    const char* last = stop - 1;
    while (last >= first && IsBlank(*last)) --last;
    return static_cast<std::int32_t>(last - first + 1);
}

// Records where a format error of the text is, for callers that explain it.
void NoteFormatError(Stanza::OpenFailure& failure, const char* text, long offset) {
    failure.offset = offset;
    failure.line = 1;
    for (long i = 0; i < offset; ++i) {
        if (text[i] == '\n') ++failure.line;
    }
}

// A NUL byte in a line that is written back as a C string (a stanza name line, a tag line
// or a comment line of a stanza) would cut that line at the next rewrite: its offset, or
// -1. Comment groups before a stanza and at the end are written back byte for byte, so a
// NUL there is harmless and is not looked for.
long NulOffset(const char* text, const char* from, const char* lf) {
    const void* nul = std::memchr(from, '\0', static_cast<std::size_t>(lf - from));
    return nul ? static_cast<const char*>(nul) - text : -1;
}

}  // namespace

int Stanza::buildmap() {
    const bool writable = (mode & STANZA_ACCESS) != 0;
    if (length == 0) {
        if (writable) {
            stanzas = stanza_impl::NewTable<StanzaData>(256);
            if (!stanzas) {
                LogError("ERROR: Unable to allocate stanzas");
                return -7;
            }
            maxstanzas = 256;
        } else {
            stanzas = nullptr;
            maxstanzas = 0;
        }
        numstanzas = 0;
        return 0;
    }
    if (buffer[length - 1] != '\n') buffer[length++] = '\n';
    char* const end = buffer + length;

    // First pass: check the lines and count the stanzas ended by a blank line.
    bool inside = false;
    long count = 0;
    for (char* p = buffer; p < end;) {
        Line line = ScanLine(p, end);
        if (IsBlankLine(line)) {
            if (inside) {
                ++count;
                inside = false;
            }
        } else if (*line.first == '#') {
            // a comment line: of a stanza when inside one, else of a comment group
        } else if (!inside) {
            if (!LastColon(line.first, line.lf)) {
                LogError(
                    "ERROR: Stanza::buildmap failed, expecting stanza name around character %d",
                    static_cast<int>(line.first - buffer));
                NoteFormatError(failure, buffer, line.first - buffer);
                return -68;
            }
            inside = true;
        } else {
            if (*line.first == '=') {
                LogError("ERROR: Stanza::buildmap failed, expecting tag name around character %d",
                         static_cast<int>(line.first - buffer));
                NoteFormatError(failure, buffer, line.first - buffer);
                return -69;
            }
            if (!std::memchr(line.first, '=', static_cast<std::size_t>(line.lf - line.first))) {
                LogError("ERROR: Stanza::buildmap failed, expecting tag name around character %ld",
                         static_cast<long>(line.lf - buffer));
                NoteFormatError(failure, buffer, line.lf - buffer);
                return -69;
            }
        }
        const long nul = inside ? NulOffset(buffer, p, line.lf) : -1;
        if (nul >= 0) {
            LogError("ERROR: Stanza::buildmap failed, unexpected NUL byte around character %ld",
                     nul);
            NoteFormatError(failure, buffer, nul);
            return -70;
        }
        p = line.lf + 1;
    }

    const long n = count + 1;
    const long slots = writable ? (n < 256 ? n + 256 : 2 * n) : n;
    stanzas = stanza_impl::NewTable<StanzaData>(static_cast<std::size_t>(slots));
    if (!stanzas) {
        LogError("ERROR: Unable to allocate stanzas");
        return -7;
    }
    maxstanzas = static_cast<int>(slots);

    // Second pass: build the records.
    numstanzas = 0;
    char* headerstart = nullptr;
    for (char* p = buffer; p < end;) {
        Line line = ScanLine(p, end);
        if (IsBlankLine(line)) {
            p = line.lf + 1;
            continue;
        }
        if (*line.first == '#') {
            if (!headerstart) headerstart = p;
            p = line.lf + 1;
            continue;
        }
        if (numstanzas >= maxstanzas) return -8;  // the passes disagree: cannot happen
        StanzaData* record = stanza_impl::New<StanzaData>();
        if (!record) {
            LogError("ERROR: Unable to allocate stanzas");
            return -7;
        }
        stanzas[numstanzas++] = record;
        p = record->readdata(headerstart ? headerstart : p, p, end, writable);
        if (!p) return -8;
        headerstart = nullptr;
    }
    if (headerstart) {
        if (numstanzas >= maxstanzas) return -8;
        StanzaData* record = stanza_impl::New<StanzaData>();
        if (!record) {
            LogError("ERROR: Unable to allocate stanzas");
            return -7;
        }
        stanzas[numstanzas++] = record;
        record->readdata(headerstart, end, end, writable);
    }
    return 0;
}

char* StanzaData::readdata(char* headerstart, char* start, char* end, int writable) {
    if (start > headerstart) {
        header = headerstart;
        headerlen = static_cast<std::int32_t>(start - headerstart);
    } else {
        header = nullptr;
        headerlen = 0;
    }
    flags = FL_STANZA;
    text = start;
    if (start == end) {
        text = nullptr;
        namepos = namelen = numlines = maxlines = 0;
        return end;
    }

    Line name = ScanLine(start, end);
    if (IsBlankLine(name)) {
        LogError("ERROR: Couldn't find stanza name in StanzaData::readdata");
        return nullptr;
    }
    namepos = static_cast<std::int32_t>(name.first - start);
    char* colon = LastColon(name.first, name.lf);
    if (!colon) {
        LogError("ERROR: Couldn't find ending ':' on stanza line");
        return nullptr;
    }
    namelen = NameLength(name.first, colon);
    if (name.lf >= end) {
        LogError("ERROR: Premature EOF on stanza file");
        return nullptr;
    }
    *name.lf = '\0';

    // Count the stanza's lines: up to the first blank line or the end.
    char* const first = name.lf + 1;
    std::int32_t count = 0;
    for (char* p = first; p < end;) {
        Line line = ScanLine(p, end);
        if (IsBlankLine(line)) break;
        ++count;
        p = line.lf < end ? line.lf + 1 : end;
    }

    if (writable) {
        maxlines = count < 10 ? 16 : count + 10;
    } else {
        maxlines = count > 0 ? count : 1;
    }
    tag_lines = stanza_impl::NewTable<tag_line>(static_cast<std::size_t>(maxlines));
    if (!tag_lines) {
        maxlines = 0;
        LogError("ERROR: Unable to allocate tag_lines");
        return nullptr;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        tag_lines[i] = stanza_impl::New<tag_line>();
        if (!tag_lines[i]) {
            LogError("ERROR: Unable to allocate a tag_line");
            return nullptr;
        }
    }
    numlines = count;

    char* p = first;
    for (std::int32_t i = 0; i < count; ++i) {
        tag_line* line = tag_lines[i];
        Line scan = ScanLine(p, end);
        if (scan.first >= end || *scan.first == '\n') {
            LogError("ERROR: couldn't read a tag line");
            return nullptr;
        }
        line->text = p;
        if (*scan.first == '#') {
            line->flags = FL_COMMENT;
            if (scan.lf >= end) {
                LogError("ERROR: Premature EOF on stanza file");
                return nullptr;
            }
            *scan.lf = '\0';
            p = scan.lf + 1;
            continue;
        }
        line->flags = FL_TAG;
        line->namepos = static_cast<std::int32_t>(scan.first - p);
        char* eq = static_cast<char*>(
            std::memchr(scan.first, '=', static_cast<std::size_t>(scan.lf - scan.first)));
        if (!eq) {
            LogError("ERROR: Couldn't find end of tag name in StanzaData::readdata");
            return nullptr;
        }
        line->namelen = NameLength(scan.first, eq);
        char* value = eq + 1;
        while (value < end && *value != '\n' && IsBlank(*value)) ++value;
        if (value >= end) {
            LogError("ERROR: Could not find start of value for a tag");
            return nullptr;
        }
        line->valuepos = static_cast<std::int32_t>(value - p);
        if (scan.lf >= end) {
            LogError("ERROR: Premature EOF on stanza file");
            return nullptr;
        }
        line->valueroom = static_cast<std::int32_t>(scan.lf - value);
        *scan.lf = '\0';
        p = scan.lf + 1;
    }

    if (p >= end) return end;
    if (IsBlankLine(ScanLine(p, end))) return p;
    LogError("ERROR: Didn't find blank line or EOF to end stanza");
    return nullptr;
}
