/*
 * Stages each output in a temporary file beside its target and renames the staged files into place
 * on Commit. Inputs are recorded by device and inode, and Check compares an output only with the
 * inputs added so far, so they must be added first. Until a commit succeeds, the destructor
 * removes what is still staged and the folder made for it. PrepareFolder only lists stale files;
 * deleting them is left to RemoveStale.
 */
#include "model/output_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

// A bare name gives "." and a file in the root gives "/". The temporary goes into this folder
// because rename cannot move a file between file systems.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A write may take fewer bytes than offered, so the rest is offered again from where it stopped.
bool WriteAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd, data, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        n -= size_t(put);
    }
    return true;
}

// The mask can only be read by setting it, so it is 0 for a moment; no other thread should create
// files meanwhile. A mask of 022 gives 0644, where mkstemp alone would leave the file to its
// owner.
mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

// Hard links and symbolic links to one file count as the same; a path that stat cannot reach
// matches only its own spelling.
bool SameFile(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat one, two;
    return ::stat(a.c_str(), &one) == 0 && ::stat(b.c_str(), &two) == 0 &&
           one.st_dev == two.st_dev && one.st_ino == two.st_ino;
}

// The temporaries go first, since rmdir removes only an empty folder. After a full commit both
// members are empty and nothing is removed.
OutputSet::~OutputSet() {
    for (const Staged& staged : staged_) ::unlink(staged.temporary.c_str());
    if (!madeFolder_.empty()) ::rmdir(madeFolder_.c_str());
}

// An input that does not exist has no identity and is passed over.
void OutputSet::AddInput(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) inputs_.push_back({info.st_dev, info.st_ino});
}

Outcome OutputSet::Check(const std::string& path) {
    if (std::find(checked_.begin(), checked_.end(), path) != checked_.end()) {
        return Failed(kExitUsage, path, "named as two outputs");
    }
    checked_.push_back(path);
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return Succeeded();  // a new file
    if (S_ISDIR(info.st_mode)) {
        return Failed(kExitUsage, path, "is a folder where the output file goes");
    }
    // A symbolic link is replaced, not written through; its target is checked all the
    // same, so that an input is never named as an output by any name.
    if (IsInput(path)) {
        return Failed(kExitUsage, path,
                      "is an input of this command (or a link to one); refused as an output");
    }
    return Succeeded();
}

Outcome OutputSet::Write(const std::string& path, const std::string& bytes) {
    std::string temporary = FolderOf(path) + "/." + NameOf(path) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return Failed(kExitUnwritable, path, SystemReason("cannot create", errno));
    // Listed before the first byte is written, so that the destructor also removes a file whose
    // write failed.
    staged_.push_back({temporary, path});
    // The data is synced before any rename, so that a crash does not leave the final name on
    // unwritten bytes.
    const bool written = ::fchmod(fd, NewFileMode()) == 0 &&
                         WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    // close may change errno, so the earlier step's error is kept; when only close fails, its own
    // is reported.
    const int error = errno;
    if (::close(fd) != 0 || !written) {
        return Failed(kExitUnwritable, path, SystemReason("cannot write", written ? errno : error));
    }
    return Succeeded();
}

Outcome OutputSet::Commit() {
    for (size_t k = 0; k < staged_.size(); ++k) {
        if (::rename(staged_[k].temporary.c_str(), staged_[k].path.c_str()) != 0) {
            const int error = errno;
            // The first k files are in place and stay there. If the second of three fails, the
            // first is dropped from the list, the second becomes the front, and the destructor
            // removes the last two temporaries.
            staged_.erase(staged_.begin(), staged_.begin() + ptrdiff_t(k));
            return Failed(kExitUnwritable, staged_.front().path,
                          SystemReason("cannot put in place", error));
        }
    }
    staged_.clear();
    madeFolder_.clear();
    return Succeeded();
}

Outcome OutputSet::PrepareFolder(const std::string& dir, const std::vector<std::string>& names,
                                 bool force, std::vector<std::string>& stale) {
    stale.clear();
    // Trying mkdir first tells whether this call made the folder: only then is it recorded for
    // removal, and being new it holds nothing stale.
    if (::mkdir(dir.c_str(), 0777) == 0) {
        madeFolder_ = dir;
        return Succeeded();
    }
    const int error = errno;
    struct stat info;
    if (::stat(dir.c_str(), &info) != 0) {
        return Failed(kExitUnwritable, dir, SystemReason("cannot make the folder", error));
    }
    if (!S_ISDIR(info.st_mode)) return Failed(kExitUsage, dir, "exists and is no folder");
    std::unique_ptr<DIR, DirCloser> folder(::opendir(dir.c_str()));
    if (!folder) return Failed(kExitUnreadable, dir, SystemReason("cannot list", errno));
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." ||
            std::find(names.begin(), names.end(), name) != names.end()) {
            continue;
        }
        struct stat entryInfo;
        // lstat does not follow links, so a link to a folder counts as a file, which unlink can
        // remove.
        if (force && ::lstat((dir + "/" + name).c_str(), &entryInfo) == 0 &&
            S_ISDIR(entryInfo.st_mode)) {
            return Failed(kExitUsage, dir + "/" + name,
                          "a folder this command would not write; --force removes files only");
        }
        stale.push_back(name);
    }
    // readdir gives names in no set order; sorting keeps the message the same from run to run.
    std::sort(stale.begin(), stale.end());
    if (stale.empty() || force) return Succeeded();
    std::string list;
    for (size_t k = 0; k < stale.size() && k < 8; ++k) list += (k ? ", " : "") + stale[k];
    // Ten stale names are shown as eight and "and 2 more".
    if (stale.size() > 8) list += " and " + std::to_string(stale.size() - 8) + " more";
    return Failed(kExitUsage, dir,
                  "holds files this command would not write (" + list +
                      "); --force replaces the folder's contents");
}

Outcome RemoveStale(const std::string& dir, const std::vector<std::string>& stale) {
    for (const std::string& name : stale) {
        const std::string path = dir + "/" + name;
        // A name that is already gone counts as removed.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return Failed(kExitUnwritable, path, SystemReason("cannot remove", errno));
        }
    }
    return Succeeded();
}

bool OutputSet::IsInput(const std::string& path) const {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return false;
    for (const Identity& input : inputs_) {
        if (input.dev == info.st_dev && input.ino == info.st_ino) return true;
    }
    return false;
}
