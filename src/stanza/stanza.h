// Stanza files: the text configuration format of the training chain, held whole in
// memory, looked up and changed by stanza and tag name, saved by rewrite or append.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {
struct FileAccess;
}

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

// An open stanza file, held whole in memory.
//
// Updates of one file by several processes at once are serialized: an object opened with
// write access (any mode but read-only) holds an exclusive advisory lock (flock; on
// Windows LockFileEx, on a byte past the text, so that reads go on) on its file from the
// open until close, reset or destruction, and reads the file only once it holds the
// lock. So an open for update waits while another object, in this process or another,
// holds the same file for update, and then builds on the text that update left; keep
// such objects open only as long as the update takes. Two objects of one process that
// open one file for update at the same time wait for each other for ever. A process
// forked while an object holds a lock holds it too until it execs or ends. Read-only
// objects take no lock and never wait: a rewrite replaces the file whole, so a reader
// sees the old text or the new. (A file that has to be rewritten in place, see save, is
// the exception: a reader may then see it cut short.)
class Stanza {
  public:
    Stanza();
    ~Stanza();  // save, then free everything
    Stanza(const Stanza&) = delete;
    Stanza& operator=(const Stanza&) = delete;

    // Reads and parses the file; 0 or a negative code, after one log entry: -1 the
    // system refused the file, -3 no file name or the file may not be written, -5 a read
    // failed, -6/-7/-8 no memory, -12 incompatible mode flags, -44 a scrambled file
    // opened for writing, and the format errors -68 (a stanza name line without its
    // ":"), -69 (a tag line without its "=" or with an empty tag name) and -70 (a NUL
    // byte in a stanza name line, a tag line or a comment line of a stanza).
    // On failure the object is closed and `failure` says more. With write access,
    // waits for the file's update lock first (see above).
    int open(const char* path, int mode);
    // Writes the changes: the whole file through a temporary file renamed over it, or
    // the new stanzas appended. A folder that takes no new file (no permission) gets the
    // file rewritten in place instead, which is not atomic; so does, on Windows, a file
    // that another program holds open without letting it be deleted. A plain file is
    // text: on Windows a carriage return goes before every line feed written. 0, or -1
    // (the file could not be opened or replaced, or a header not written), -2/-3/-4 (a
    // line not written).
    int save();
    // save, then reset (which releases the update lock); a failed save leaves the object
    // open, lock and changes kept, and returns its code.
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

    // Why the last open failed, beyond its code and log entry, for callers that explain
    // it (the stanza command). Cleared when an open starts; reset keeps it.
    struct OpenFailure {
        // The system's error number when it refused the file: the open itself (code -1)
        // or the write probe (code -3). 0 otherwise.
        int syserror = 0;
        // A format error (codes -68, -69, -70): its 0-based offset into the text as held
        // in memory, and its line, 1 + the line feeds before that offset. -1 and 0 otherwise.
        long offset = -1;
        long line = 0;
    } failure;

  private:
    // The descriptor that holds the file's update lock while an object with write access
    // is open; -1 otherwise. reset closes it.
    int lockfd = -1;
    // The path of the last open as the system calls take it, and the room for the name of
    // a rewrite's temporary file: both made when the open starts, before any lock is
    // taken, so that nothing is allocated while the object holds its lock (a failed
    // allocation there ends the run through a run status update, which would wait for
    // that lock).
    std::string file_;
    std::string temp_;

    struct NameRef;
    StanzaData* find(const NameRef& name, int* handle);
    int rewrite();
    int rewritefile(const std::string& target, const platform::FileAccess* old, bool inplace);
    int append();
    int createstanza(const NameRef& name, int* handle);
    void dropnewstanza(int handle);
};

// 0 when path may be written, -1 when it exists and may not, -2 when it does not exist
// and cannot be created. Leaves no file behind.
int canwrite(const char* path);
