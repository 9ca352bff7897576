#include "runtime/file_identity.h"

#include "runtime/platform.h"

namespace {

// As many links as the system itself follows before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of(platform::kSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of(platform::kSeparators);
#if defined(_WIN32)
    // A name right after a drive ("C:x", "C:\x") is in that drive's folder.
    const bool drive = path.size() >= 2 && path[1] == ':';
    if (drive && (slash == std::string::npos || slash == 2)) {
        return path.substr(0, slash == std::string::npos ? 2 : 3);
    }
#endif
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

FileKey KeyOfPath(const std::string& text) {
    FileKey key;
    key.name = text;
    std::string path = text;
    platform::FileId id;
    for (int hop = 0;; ++hop) {
        if (hop > kMaxLinks) return key;
        const platform::Probe probe = platform::IdentityOfPath(path, id);
        if (probe == platform::Probe::kFound) {
            key.kind = FileKey::Kind::kFile;
            key.dev = id.volume;
            key.ino = id.index;
            key.name.clear();
            return key;
        }
        if (probe == platform::Probe::kFailed) return key;
        // The file is missing: either the last name is free, or it is a dangling link,
        // whose text names the file a write through it would make.
        std::string target;
        const platform::Link link = platform::DanglingLink(path, target);
        if (link == platform::Link::kNone) break;
        if (link == platform::Link::kOther) return key;
        path = target.empty() || platform::IsAbsolute(target)
                   ? target
                   : FolderOf(path) + platform::kSeparator + target;
    }
    const std::string name = NameOf(path);
    if (name.empty() || name == "." || name == "..") return key;
    if (!platform::IdentityOfFolder(FolderOf(path), id)) return key;
    key.kind = FileKey::Kind::kNewFile;
    key.dev = id.volume;
    key.ino = id.index;
    key.name = platform::ComparedName(name);
    return key;
}

bool SameFile(const std::string& a, const std::string& b) {
    return a == b || KeyOfPath(a) == KeyOfPath(b);
}

bool SameFileAsOpen(int fd, const std::string& path) {
    platform::FileId held, named;
    return platform::IdentityOfOpenFile(fd, held) &&
           platform::IdentityOfPath(path, named) == platform::Probe::kFound &&
           held.volume == named.volume && held.index == named.index;
}
