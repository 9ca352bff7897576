// Which file a path names, one notion for the tool and every companion command: two
// paths name the same file when they reach the same device and inode. A path whose
// file does not exist yet names the file that its last name would make in its folder,
// once symbolic links (dangling ones too) are followed to the path they name: two such
// paths are the same file when their folders are the same folder and the names equal.
// On Windows the volume serial number and the file index stand for device and inode,
// names compare without regard to case, and "\" separates names as well as "/".
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

// What a path names by the rule above, for comparing many paths at once: two paths name
// one file exactly when their keys are equal. A path whose file can be told neither way
// (its folder is missing, a loop of links) is keyed by its text.
struct FileKey {
    enum class Kind { kText, kFile, kNewFile } kind = Kind::kText;
    uint64_t dev = 0;
    uint64_t ino = 0;
    std::string name;  // a new file's last name, or the text of a path told neither way

    bool operator==(const FileKey& other) const {
        return kind == other.kind && dev == other.dev && ino == other.ino && name == other.name;
    }
    bool operator<(const FileKey& other) const {
        return std::tie(kind, dev, ino, name) <
               std::tie(other.kind, other.dev, other.ino, other.name);
    }
};
FileKey KeyOfPath(const std::string& path);

// The folder a path's last name is in: the text before its last "/" ("/" for a name at
// the root), or "." without one. (On Windows also "\", and a drive's "C:" or "C:\".)
std::string FolderOf(const std::string& path);

// Whether a and b name one file: the same text, or the same file by the rule above.
bool SameFile(const std::string& a, const std::string& b);

// Whether path names, links followed, the file that descriptor fd has open.
bool SameFileAsOpen(int fd, const std::string& path);
