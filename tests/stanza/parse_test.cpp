// The parse of stanza file text into records: names, tag lines, comments, header and
// trailing comment groups, format errors and table sizes.
#include <gtest/gtest.h>

#include <string>

#include "stanza/internal.h"
#include "stanza/stanza.h"
#include "support.h"

namespace {

using stanza_test::Entry;
using stanza_test::LogCapture;
using testsupport::TempDir;
using testsupport::WriteFile;

// The model as text: one line per record, one indented line per stanza line.
std::string Describe(const Stanza& s) {
    std::string out;
    // A table can have more slots than records, as one opened for writing does, so the scan runs
    // to maxstanzas and passes over null slots. The slot index is printed too, so a record in the
    // wrong slot makes the text differ.
    for (int h = 0; h < s.maxstanzas; ++h) {
        const StanzaData* r = s.stanzas[h];
        if (!r) continue;
        out += std::to_string(h) + ":";
        // headerlen bounds the header because the pointer leads into the file's text, which goes
        // on after it: for "# top\nA:\nx=1\n" the header is the first 6 bytes.
        if (r->header) out += " header[" + std::string(r->header, r->headerlen) + "]";
        // The trailing comment group has no name line, so text is null; leave before namepos,
        // namelen and the tag lines are used.
        if (!r->text) {
            out += " trailer\n";
            continue;
        }
        // namepos and namelen mark the name inside the kept line: for "  name: remark" they are 2
        // and 4, while text still shows the whole line with its blanks and remark.
        out +=
            " name[" + std::string(r->text + r->namepos, r->namelen) + "] text[" + r->text + "]\n";
        for (int i = 0; i < r->maxlines; ++i) {
            const tag_line* l = r->tag_lines[i];
            // Spare slots in the tag line table are null as well; skipping them gives the same
            // text for both open modes.
            if (!l) continue;
            if (l->flags & FL_COMMENT) {
                out += "  comment[" + std::string(l->text) + "]\n";
            } else {
                // The value runs to the end of the stored line, trailing blanks included, and
                // valueroom is its length as read: "t = v  " gives "v  " and room 3. A value of
                // blanks only, as in "f =   ", is empty with room 0.
                out += "  tag[" + std::string(l->text + l->namepos, l->namelen) + "] value[" +
                       std::string(l->text + l->valuepos) + "] room " +
                       std::to_string(l->valueroom) + "\n";
            }
        }
    }
    return out;
}

// One layout: what labels it in a failure's trace, text is the file's content, and model is the
// exact output of Describe. A change to Describe's format therefore means changing the models too.
struct ParseCase {
    const char* what;
    const char* text;
    const char* model;
};

// In the last case the carriage return directly before each line feed goes and the others stay, so
// "x = a\rb\r\r\n" leaves the four-byte value "a\rb\r".
const ParseCase kParseCases[] = {
    {"name ends at the last colon; remarks and leading blanks stay in the line",
     "  name: remark\nx=1\n\na:b:\ny=2\n\nk=v:\nz=3\n",
     "0: name[name] text[  name: remark]\n  tag[x] value[1] room 1\n"
     "1: name[a:b] text[a:b:]\n  tag[y] value[2] room 1\n"
     "2: name[k=v] text[k=v:]\n  tag[z] value[3] room 1\n"},
    {"tag names with blanks inside, blanks around '='", "Status:\n\tTrain Pgm State = Done\n",
     "0: name[Status] text[Status:]\n  tag[Train Pgm State] value[Done] room 4\n"},
    {"values with '=', ':' and '#', empty values, trailing blanks",
     "S:\nx = a = b\ne =\nf =   \nt = v  \nh = #:\n",
     "0: name[S] text[S:]\n  tag[x] value[a = b] room 5\n  tag[e] value[] room 0\n"
     "  tag[f] value[] room 0\n  tag[t] value[v  ] room 3\n  tag[h] value[#:] room 2\n"},
    {"comment lines inside a stanza keep their place", "S:\n# first\nx=1\n   # indented\ny=2\n",
     "0: name[S] text[S:]\n  comment[# first]\n  tag[x] value[1] room 1\n"
     "  comment[   # indented]\n  tag[y] value[2] room 1\n"},
    {"a header group runs from its first comment to the name line",
     "A:\nx=1\n\n\n# h1\n\n# h2\n\nB:\ny=2\n",
     "0: name[A] text[A:]\n  tag[x] value[1] room 1\n"
     "1: header[# h1\n\n# h2\n\n] name[B] text[B:]\n  tag[y] value[2] room 1\n"},
    {"comments before the first stanza are its header", "# top\nA:\nx=1\n",
     "0: header[# top\n] name[A] text[A:]\n  tag[x] value[1] room 1\n"},
    {"the trailing comment group is a record without a name", "A:\nx=1\n\n# t1\n\n# t2\n\n\n",
     "0: name[A] text[A:]\n  tag[x] value[1] room 1\n1: header[# t1\n\n# t2\n\n\n] trailer\n"},
    {"a file of comments only is one trailing group", "\n# a\n# b\n",
     "0: header[# a\n# b\n] trailer\n"},
    {"blank lines that belong to no header are dropped", "\n\n \t\nA:\nx=1\n\n\n\nB:\ny=2\n\n\n",
     "0: name[A] text[A:]\n  tag[x] value[1] room 1\n1: name[B] text[B:]\n  tag[y] value[2] room "
     "1\n"},
    {"the last line may lack its line feed", "A:\nx = 1",
     "0: name[A] text[A:]\n  tag[x] value[1] room 1\n"},
    {"a stanza without lines", "A:\n\nB:\n", "0: name[A] text[A:]\n1: name[B] text[B:]\n"},
    {"carriage returns not before a line feed are blanks", "A:\r\nx = a\rb\r\r\n",
     "0: name[A] text[A:]\n  tag[x] value[a\rb\r] room 4\n"},
};

TEST(StanzaParse, BuildsTheModelOfEachLayout) {
    LogCapture log;
    TempDir dir;
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.what);
        // Read-only (0) and read-write (2) opens size their tables differently but must give the
        // same model. The file is written afresh before each open, so neither pass depends on the
        // other.
        for (int mode : {0, 2}) {
            WriteFile(dir / "f.stz", c.text);
            Stanza s;
            ASSERT_EQ(s.open((dir / "f.stz").c_str(), mode), 0);
            EXPECT_EQ(Describe(s), c.model);
        }
    }
    // Checked once after the loop: none of the layouts may log anything in either mode.
    EXPECT_EQ(log.Text(), "");
}

TEST(StanzaParse, MissingFinalLineFeedIsAddedInMemory) {
    TempDir dir;
    WriteFile(dir / "f.stz", "A:\nx=1");
    Stanza s;
    ASSERT_EQ(s.open((dir / "f.stz").c_str(), 0), 0);
    // The file holds 6 bytes; the seventh is the line feed added to the copy in memory.
    EXPECT_EQ(s.length, 7u);
    EXPECT_EQ(s.numstanzas, 1);
}

struct ErrorCase {
    const char* text;
    int code;
    const char* message;
};

// Where the offset points depends on the error. A missing stanza name gives the line's first
// character that is not a blank: in "A:\nx=1\n\nno name\n" the "n" is byte 8. A tag line without
// "=" gives the end of that line: in "A:\nx=1\nB:\n" the line starts at 7 and its line feed is
// byte 9.
const ErrorCase kErrorCases[] = {
    {":\n", -68, "ERROR: Stanza::buildmap failed, expecting stanza name around character 0"},
    {"  :  remark\n", -68,
     "ERROR: Stanza::buildmap failed, expecting stanza name around character 2"},
    {"A:\nx=1\n\nno name\n", -68,
     "ERROR: Stanza::buildmap failed, expecting stanza name around character 8"},
    {"A:\n  = 5\n", -69, "ERROR: Stanza::buildmap failed, expecting tag name around character 5"},
    // A second name line with no blank line before it is a tag line without "=".
    {"A:\nx=1\nB:\n", -69, "ERROR: Stanza::buildmap failed, expecting tag name around character 9"},
    // Offsets count the text in memory, after carriage returns before line feeds went.
    {"A:\r\nx=1\r\nnothing\r\n", -69,
     "ERROR: Stanza::buildmap failed, expecting tag name around character 14"},
    // The tag name check applies to a last line without a line feed too.
    {"A:\nx", -69, "ERROR: Stanza::buildmap failed, expecting tag name around character 4"},
};

TEST(StanzaParse, FormatErrorsGiveCodeMessageAndOffset) {
    LogCapture log;
    TempDir dir;
    for (const ErrorCase& c : kErrorCases) {
        SCOPED_TRACE(c.text);
        WriteFile(dir / "f.stz", c.text);
        Stanza s;
        EXPECT_EQ(s.open((dir / "f.stz").c_str(), 2), c.code);
        // Take has to empty the log as well as return it, since each pass expects exactly one
        // entry.
        EXPECT_EQ(log.Take(), Entry(c.message));
        // A failed open leaves the object closed.
        EXPECT_EQ(s.buffer, nullptr);
        EXPECT_EQ(s.stanzas, nullptr);
        EXPECT_EQ(s.mode, 0);
        EXPECT_EQ(s.maxstanzas, 0);
    }
}

// A NUL byte in a stanza name line, a tag line or a comment line of a stanza would be
// lost at the next rewrite (those lines are written as C strings): such a file is refused
// with a format error at the byte's offset. Comment groups before a stanza or at the end
// are written back byte for byte, so a NUL there is harmless and stays.
TEST(StanzaParse, NulBytesInStanzaLinesAreFormatErrors) {
    using namespace std::string_literals;
    struct Case {
        // A std::string with the s literals, because a const char* would end at the first NUL and
        // lose the rest of the case.
        std::string text;
        int code;
        long offset;
        long line;
    };
    const Case cases[] = {
        {"Sp\0eaker:\n x = 1\n\nStatus:\n Train Pgm State = Failed\n"s, -70, 2, 1},
        {"A: re\0mark\nx=1\n"s, -70, 5, 1},
        {"A:\nx\0y = 1\n"s, -70, 4, 2},
        {"A:\nx = 1\0 2\n"s, -70, 8, 2},
        {"A:\nx=\0"s, -70, 5, 2},
        {"A:\nx=1\n# c\0\n"s, -70, 10, 3},
        {"A:\nx=1\n\nB:\n\0\n"s, -69, 12, 5},  // no "=": the existing error comes first
        {"A:\nx=1\n\n \0 \n"s, -68, 9, 4},     // no ":" either
        {"# h\n\n\0A:\nx=1\r\n\0"s, -70, 5, 3},
    };
    LogCapture log;
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        // The same offsets are expected from the scrambled form, so they count characters of the
        // decoded text.
        for (bool scrambled : {false, true}) {
            // A first byte of 128 or more marks a scrambled file, so a text that itself starts
            // with such a byte is tried only as it stands.
            if (scrambled && static_cast<unsigned char>(c.text[0]) >= 128) continue;
            WriteFile(dir / "f.stz", scrambled ? stanza_test::Scramble(c.text) : c.text);
            for (int mode : {0, 2}) {
                // Each text is thus opened up to three times: plain in both modes, and scrambled
                // for reading only.
                if (scrambled && mode) continue;
                Stanza s;
                EXPECT_EQ(s.open((dir / "f.stz").c_str(), mode), c.code);
                std::string message =
                    c.code == -70 ? "ERROR: Stanza::buildmap failed, unexpected NUL byte around "
                                    "character %d"
                    : c.code == -68
                        ? "ERROR: Stanza::buildmap failed, expecting stanza name around character "
                          "%d"
                        : "ERROR: Stanza::buildmap failed, expecting tag name around character %ld";
                // Everything from the "%" on is cut off and the number put in its place, so the
                // differing conversions in the three templates have no effect.
                message = message.substr(0, message.find('%')) + std::to_string(c.offset);
                EXPECT_EQ(log.Take(), Entry(message));
                EXPECT_EQ(s.failure.offset, c.offset);
                EXPECT_EQ(s.failure.line, c.line);
                // A format error comes from the text and not from a system call, so no errno is
                // recorded.
                EXPECT_EQ(s.failure.syserror, 0);
                EXPECT_EQ(s.buffer, nullptr);
            }
        }
    }
}

TEST(StanzaParse, NulBytesInCommentGroupsStayByteForByte) {
    using namespace std::string_literals;
    LogCapture log;
    TempDir dir;
    const std::string text = "# h\0ead\n\nA:\nx=1\n\n# t\0ail\n"s;
    WriteFile(dir / "f.stz", text);
    {
        Stanza s;
        ASSERT_EQ(s.open((dir / "f.stz").c_str(), 2), 0);
        // An offset of -1 means that no format error was recorded; 0 could not serve, being a
        // valid position.
        EXPECT_EQ(s.failure.offset, -1);
        // Changing an existing value makes close rewrite the whole file, so both comment groups
        // are written out again. A new stanza would only be appended, leaving the old bytes
        // untouched and proving nothing.
        ASSERT_EQ(s.Set("A", "x", "2"), 0);
        ASSERT_EQ(s.close(), 0);
    }
    EXPECT_EQ(testsupport::ReadFile(dir / "f.stz"),
              stanza_test::OnDisk("# h\0ead\n\nA:\nx=2\n\n# t\0ail\n"s));
    EXPECT_EQ(log.Text(), "");
}

// readdata checks its own input: its messages show when it is called on text that has
// not passed the first pass.
TEST(StanzaParse, ReaddataRefusesMalformedStanzas) {
    struct Case {
        const char* text;
        const char* message;
    };
    // These texts go in raw. Open adds a missing final line feed, so "A:\nx = 1" parses there, but
    // here it ends in the premature EOF message.
    const Case cases[] = {
        {" \nA:\n", "ERROR: Couldn't find stanza name in StanzaData::readdata"},
        {"A\n", "ERROR: Couldn't find ending ':' on stanza line"},
        {"A:", "ERROR: Premature EOF on stanza file"},
        {"A:\n# c", "ERROR: Premature EOF on stanza file"},
        {"A:\nx = 1", "ERROR: Premature EOF on stanza file"},
        {"A:\nx\n", "ERROR: Couldn't find end of tag name in StanzaData::readdata"},
        {"A:\nx =  ", "ERROR: Could not find start of value for a tag"},
    };
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // readdata takes a char*, so each literal is copied into a buffer that may be modified.
        std::string text = c.text;
        StanzaData* record = stanza_impl::New<StanzaData>();
        ASSERT_NE(record, nullptr);
        char* start = text.data();
        // Equal first and second arguments mean that no header lies before the name line.
        EXPECT_EQ(record->readdata(start, start, start + text.size(), 1), nullptr);
        EXPECT_EQ(log.Take(), Entry(c.message));
        // A null result does not release the record; it still belongs to the caller.
        stanza_impl::FreeRecord(record);
    }
}

TEST(StanzaParse, ReaddataReturnsTheBlankLineAfterTheStanza) {
    std::string text = "# h\nA:\nx=1\n  \nB:\n";
    StanzaData* record = stanza_impl::New<StanzaData>();
    char* base = text.data();
    // The header is the span between the first two arguments, here the 4 bytes of "# h\n". The
    // stanza then takes bytes 4 to 10, so the result is 11, the start of the blank line and not of
    // "B:".
    char* next = record->readdata(base, base + 4, base + text.size(), 0);
    EXPECT_EQ(next, base + 11);
    // The header points into the caller's buffer and is no copy, so the buffer must outlive any
    // use of it.
    EXPECT_EQ(record->header, base);
    EXPECT_EQ(record->headerlen, 4);
    EXPECT_STREQ(record->text, "A:");
    stanza_impl::FreeRecord(record);
}

// Text of count stanzas, separated by single blank lines, each with lines tag lines.
std::string Stanzas(int count, int lines = 1) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        // The blank line goes before each stanza but the first, so the text holds count - 1 of
        // them and ends without one.
        if (i) text += "\n";
        text += "S" + std::to_string(i) + ":\n";
        for (int j = 0; j < lines; ++j) text += "t" + std::to_string(j) + " = v\n";
    }
    return text;
}

TEST(StanzaParse, StanzaTableSizes) {
    struct Case {
        std::string text;
        int writable;
        int readonly;
    };
    // With n as one more than the blank lines that directly follow a stanza, a read-only table has
    // n slots and a writable one n plus the larger of n and 256: 1 gives 257, 255 gives 511, 300
    // gives 600. The extra blank line after 300 stanzas makes n 301, hence 602, though no further
    // record exists.
    const Case cases[] = {
        {"A:\nx=1\n", 257, 1},
        {Stanzas(255), 511, 255},
        {Stanzas(256), 512, 256},
        // 299 stanzas each followed by a blank line, and one more: n is 300.
        {Stanzas(300), 600, 300},
        {Stanzas(300) + "\n", 602, 301},
        // Only blank lines after a stanza count: comments and blank runs do not.
        {"# c\n\n\nA:\nx=1\n\n\n\n# t\n", 258, 2},
    };
    LogCapture log;
    TempDir dir;
    for (const Case& c : cases) {
        WriteFile(dir / "f.stz", c.text);
        Stanza w;
        ASSERT_EQ(w.open((dir / "f.stz").c_str(), 2), 0);
        EXPECT_EQ(w.maxstanzas, c.writable);
        // w is still open for writing, so this read-only open must succeed beside it.
        Stanza r;
        ASSERT_EQ(r.open((dir / "f.stz").c_str(), 0), 0);
        EXPECT_EQ(r.maxstanzas, c.readonly);
        EXPECT_EQ(r.numstanzas, w.numstanzas);
    }
}

TEST(StanzaParse, EmptyFileTables) {
    TempDir dir;
    WriteFile(dir / "f.stz", "");
    Stanza w;
    ASSERT_EQ(w.open((dir / "f.stz").c_str(), 2), 0);
    // With no stanzas at all, only the 256 spare slots are left.
    EXPECT_EQ(w.maxstanzas, 256);
    EXPECT_EQ(w.numstanzas, 0);
    ASSERT_NE(w.stanzas, nullptr);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(w.stanzas[i], nullptr);
    Stanza r;
    ASSERT_EQ(r.open((dir / "f.stz").c_str(), 0), 0);
    EXPECT_EQ(r.maxstanzas, 0);
    EXPECT_EQ(r.stanzas, nullptr);
    // There is no table to search here, so Get has to answer null without touching stanzas.
    EXPECT_EQ(r.Get("A", "x"), nullptr);
}

TEST(StanzaParse, TagLineTableSizes) {
    struct Case {
        int lines;
        int writable;
        int readonly;
    };
    // For writing, the cases of up to 9 lines get 16 slots, while 10 and 40 lines get ten more
    // than they hold. For reading the table is exact, except that a stanza without lines still
    // gets one slot.
    const Case cases[] = {{0, 16, 1}, {1, 16, 1}, {9, 16, 9}, {10, 20, 10}, {40, 50, 40}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        WriteFile(dir / "f.stz", Stanzas(1, c.lines));
        for (int mode : {0, 2}) {
            Stanza s;
            ASSERT_EQ(s.open((dir / "f.stz").c_str(), mode), 0);
            EXPECT_EQ(s.stanzas[0]->numlines, c.lines);
            EXPECT_EQ(s.stanzas[0]->maxlines, mode ? c.writable : c.readonly);
        }
    }
}

// Lines, values and headers beyond 32767 bytes, and stanzas of more than 32767 lines.
TEST(StanzaParse, LongLinesAndLargeStanzas) {
    TempDir dir;
    // Each size here is above 32767, the largest value of a signed 16-bit integer, so a position
    // or length kept in a short would come out wrong.
    const std::string header = "# " + std::string(40000, 'h') + "\n";
    const std::string name(40000, 'N');
    const std::string value(70000, 'v');
    std::string text = header + name + ":\n" + std::string(35000, ' ') + "t = " + value + "\n";
    // With the "t" line before them these make 33001 lines, and the writable table again has ten
    // more, 33011.
    for (int i = 0; i < 33000; ++i) text += "l" + std::to_string(i) + "=" + "\n";
    WriteFile(dir / "f.stz", text);
    Stanza s;
    ASSERT_EQ(s.open((dir / "f.stz").c_str(), 2), 0);
    const StanzaData* r = s.stanzas[0];
    EXPECT_EQ(r->headerlen, static_cast<int>(header.size()));
    EXPECT_EQ(r->namelen, 40000);
    EXPECT_EQ(r->numlines, 33001);
    EXPECT_EQ(r->maxlines, 33011);
    EXPECT_EQ(r->tag_lines[0]->namepos, 35000);
    EXPECT_EQ(r->tag_lines[0]->valueroom, 70000);
    const char* got = s.Get(name.c_str(), "t");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), value);
    // A tag that is present with nothing after "=" gives an empty string; null is for a tag that
    // is not found.
    EXPECT_STREQ(s.Get(name.c_str(), "l32999"), "");
}

}  // namespace
