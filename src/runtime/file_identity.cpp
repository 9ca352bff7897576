#include "runtime/file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// As many links as the system itself follows before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadLink(const std::string& path, size_t size, std::string& target) {
    // A link's size may be 0 (links of /proc) or change under us: grow until it fits.
    for (size_t room = size + 1 < 256 ? 256 : size + 1; room <= (size_t(1) << 16); room *= 2) {
        target.resize(room);
        const ssize_t n = ::readlink(path.c_str(), target.data(), room);
        if (n < 0) return false;
        if (size_t(n) < room) {
            target.resize(size_t(n));
            return true;
        }
    }
    return false;
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

FileKey KeyOfPath(const std::string& text) {
    FileKey key;
    key.name = text;
    std::string path = text;
    struct stat info;
    for (int hop = 0;; ++hop) {
        if (hop > kMaxLinks) return key;
        if (::stat(path.c_str(), &info) == 0) {
            key.kind = FileKey::Kind::kFile;
            key.dev = uint64_t(info.st_dev);
            key.ino = uint64_t(info.st_ino);
            key.name.clear();
            return key;
        }
        if (errno != ENOENT) return key;
        // The file is missing: either the last name is free, or it is a dangling link,
        // whose text names the file a write through it would make.
        if (::lstat(path.c_str(), &info) != 0) break;
        std::string target;
        if (!S_ISLNK(info.st_mode) || !ReadLink(path, size_t(info.st_size), target)) return key;
        path = target.empty() || target[0] == '/' ? target : FolderOf(path) + "/" + target;
    }
    const std::string name = NameOf(path);
    if (name.empty() || name == "." || name == "..") return key;
    if (::stat(FolderOf(path).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return key;
    key.kind = FileKey::Kind::kNewFile;
    key.dev = uint64_t(info.st_dev);
    key.ino = uint64_t(info.st_ino);
    key.name = name;
    return key;
}

bool SameFile(const std::string& a, const std::string& b) {
    return a == b || KeyOfPath(a) == KeyOfPath(b);
}
