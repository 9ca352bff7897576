// Stanza files: the text configuration format of the training chain, held whole in
// memory, looked up and changed by stanza and tag name, saved by rewrite or append.
#pragma once

#include <cstdint>
#include <cstdio>

// Record flags.
constexpr std::uint8_t FL_COMMENT = 1;  // a comment line of a stanza
constexpr std::uint8_t FL_TAG = 2;      // a tag line of a stanza
constexpr std::uint8_t FL_STANZA = 4;   // set on every stanza record
constexpr std::uint8_t FL_OWNED = 8;    // text is the record's own storage, not the file buffer

// Open mode word bits; any other bit is ignored.
constexpr int STANZA_RDONLY = 0;
constexpr int STANZA_WRONLY = 1;
constexpr int STANZA_RDWR = 2;
constexpr int STANZA_ACCESS = 3;  // the two low bits: the access
constexpr int STANZA_APPEND = 8;
constexpr int STANZA_CREAT = 256;
constexpr int STANZA_TRUNC = 512;
constexpr int STANZA_EXCL = 1024;
constexpr int STANZA_BINARY = 32768;  // removed at once and ignored

// One line of a stanza: a tag line or a comment line. Offsets count from text.
struct tag_line {
    char* text = nullptr;  // the whole line, NUL-terminated
    std::int32_t namepos = 0;
    std::int32_t namelen = 0;
    std::uint8_t flags = 0;  // FL_COMMENT or FL_TAG, plus FL_OWNED
    std::int32_t valuepos = 0;
    std::int32_t valueroom = 0;  // characters of room for the value at valuepos
};

// One stanza, or the trailing comment group (text null).
class StanzaData {
  public:
    char* header = nullptr;  // comment group before the stanza, inside the file buffer
    std::int32_t headerlen = 0;
    char* text = nullptr;  // the stanza name line, NUL-terminated
    std::int32_t namepos = 0;
    std::int32_t namelen = 0;
    std::uint8_t flags = 0;
    tag_line** tag_lines = nullptr;  // maxlines slots; an empty slot is null
    std::int32_t numlines = 0;
    std::int32_t maxlines = 0;

    // Parses one stanza whose comment group starts at headerstart and whose name line
    // starts at start (start == end for the trailing comment group). Returns where the
    // parse goes on, or null after logging the failure.
    char* readdata(char* headerstart, char* start, char* end, int writable);
    // Writes the record, with a blank line before it when blankline is non-zero.
    int writedata(FILE* stream, int blankline);
    // The tag line named tag, or null; its slot goes to *handle when handle is given.
    tag_line* findtag(const char* tag, int* handle = nullptr);
};

class Stanza {
  public:
    Stanza();
    ~Stanza();  // save, then free everything
    Stanza(const Stanza&) = delete;
    Stanza& operator=(const Stanza&) = delete;

    int open(const char* path, int mode);
    int save();
    int close();
    void reset();
    const char* Get(const char* stanza, const char* tag);
    int Set(const char* stanza, const char* tag, const char* value);  // value may be null

    // The record named name (no name escape applied), searching from lastfound and
    // wrapping; its handle goes to *handle and to lastfound.
    StanzaData* findstanza(const char* name, int* handle = nullptr);
    // Writes every record in handle order as a whole-file save does.
    int writeall(FILE* stream);

    // Steps of open.
    int readfile(const char* path, int mode);
    int buildmap();

    char* buffer = nullptr;  // the file's text, owned
    char* path = nullptr;    // the path given to the last successful open, owned
    std::uint32_t length = 0;
    int mode = 0;  // the open mode word without the binary bit; 0 when closed
    int numstanzas = 0;
    int maxstanzas = 0;
    StanzaData** stanzas = nullptr;  // maxstanzas slots; an empty slot is null
    int lastfound = 0;
    int Stanza_changed = 0;  // the whole file is rewritten at the next save
    int numnew = 0;          // stanzas created since the last save, appended by it
    unsigned plain = 1;      // 1 plain, 0 scrambled

  private:
    struct NameRef;
    StanzaData* find(const NameRef& name, int* handle);
    int rewrite();
    int append();
    int createstanza(const NameRef& name, int* handle);
    void dropnewstanza(int handle);
};

// 0 when path may be written, -1 when it exists and may not, -2 when it does not exist
// and cannot be created. Leaves no file behind.
int canwrite(const char* path);
