#include "model/output_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "model/output_seams.h"
#include "runtime/ending_signals.h"
#include "runtime/file_identity.h"

namespace {

// Every temporary file of a set has a name of this length, whatever the output's: any
// output name that is itself legal has a temporary beside it.
constexpr char kTemporaryPattern[] = "/.tamrill-XXXXXX";

output_seam::Hook hook = nullptr;

// Nonzero (an errno) when the test hook makes step fail.
int Fault(output_seam::Step step) {
    return hook != nullptr ? hook(step) : 0;
}

// Guards the live sets' state against the thread that takes an ending signal: held while
// a set records a temporary file or a made folder, and for a whole commit.
// Never destroyed: the signals' thread may take it while the process exits.
std::mutex& LiveMutex() {
    alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
    static std::mutex* const mutex = new (storage) std::mutex;
    return *mutex;
}
OutputSet* liveSets = nullptr;
// Set by an ending signal's thread before it waits for the mutex: a commit not yet begun
// then never begins.
std::atomic<bool> ending{false};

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

mode_t NewFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Gives path a second name, a temporary one in its folder, so that the file stays
// whole whatever the commit meets; 0 or the errno of the failure.
int Keep(const std::string& path, std::string& kept, bool& byLink) {
    if (const int error = Fault(output_seam::Step::kKeep)) return error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = FolderOf(path) + kTemporaryPattern;
        const int fd = ::mkstemp(name.data());
        if (fd < 0) return errno;
        ::close(fd);
        ::unlink(name.c_str());
        if (::link(path.c_str(), name.c_str()) == 0) {
            kept = name;
            byLink = true;
            return 0;
        }
        if (errno == EEXIST) continue;
        // A file system without hard links: the file moves to the name instead, and moves
        // back should the commit fail.
        if (::rename(path.c_str(), name.c_str()) != 0) return errno;
        kept = name;
        byLink = false;
        return 0;
    }
    return EEXIST;
}

}  // namespace

namespace output_seam {
void SetHook(Hook newHook) {
    hook = newHook;
}
}  // namespace output_seam

OutputSet::OutputSet() {
    std::lock_guard<std::mutex> guard(LiveMutex());
    next_ = liveSets;
    if (next_ != nullptr) next_->previous_ = this;
    liveSets = this;
}

OutputSet::~OutputSet() {
    std::lock_guard<std::mutex> guard(LiveMutex());
    Discard();
    if (previous_ != nullptr) previous_->next_ = next_;
    if (next_ != nullptr) next_->previous_ = previous_;
    if (liveSets == this) liveSets = next_;
    if (lockFd_ >= 0) ::close(lockFd_);
}

void OutputSet::Discard() {
    for (const Staged& staged : staged_) ::unlink(staged.temporary.c_str());
    staged_.clear();
    if (!madeFolder_.empty()) ::rmdir(madeFolder_.c_str());
    madeFolder_.clear();
}

void DiscardLiveSets() {
    for (OutputSet* set = liveSets; set != nullptr; set = set->next_) set->Discard();
}

void OutputSet::AddInput(const std::string& path) {
    inputs_.emplace(KeyOfPath(path), path);
}

const std::string* OutputSet::InputNamed(const std::string& path) const {
    const auto input = inputs_.find(KeyOfPath(path));
    return input != inputs_.end() ? &input->second : nullptr;
}

Outcome OutputSet::Lock(const std::string& dir) {
    for (;;) {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return Failed(kExitUnwritable, dir, SystemReason("cannot open the folder", errno));
        int error = Fault(output_seam::Step::kLock);
        while (error == 0 && ::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) error = errno;
        }
        if (error != 0) {
            ::close(fd);
            return Failed(kExitUnwritable, dir, SystemReason("cannot lock the folder", error));
        }
        // The folder may have been removed, or replaced, while this waited for it.
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::stat(dir.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            if (lockFd_ >= 0) ::close(lockFd_);
            lockFd_ = fd;
            return Succeeded();
        }
        ::close(fd);
    }
}

Outcome OutputSet::Check(const std::string& path) {
    // Each output's key is taken once: a set of many outputs is checked in n log n.
    const auto [named, added] = checked_.emplace(KeyOfPath(path), path);
    if (!added) {
        const std::string& output = named->second;
        return Failed(
            kExitUsage, path,
            output == path ? "named as two outputs" : "is the same file as the output " + output);
    }
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return Succeeded();  // a new file
    if (S_ISDIR(info.st_mode)) {
        return Failed(kExitUsage, path, "is a folder where the output file goes");
    }
    // A symbolic link is replaced, not written through; its target is checked all the
    // same, so that an input is never named as an output by any name.
    if (const std::string* input = InputNamed(path)) {
        return Failed(
            kExitUsage, path,
            "is an input of this command (or a link to one), " + *input + "; refused as an output");
    }
    return Succeeded();
}

Outcome OutputSet::Write(const std::string& path, const std::string& bytes) {
    std::string temporary = FolderOf(path) + kTemporaryPattern;
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(LiveMutex());
        const int error = Fault(output_seam::Step::kCreate);
        fd = error != 0 ? (errno = error, -1) : ::mkstemp(temporary.data());
        if (fd < 0) return Failed(kExitUnwritable, path, SystemReason("cannot create", errno));
        staged_.push_back({temporary, path, {}});
    }
    int error = ::fchmod(fd, NewFileMode()) == 0 ? 0 : errno;
    if (error == 0) error = Fault(output_seam::Step::kWrite);
    if (error == 0 && !WriteAll(fd, bytes.data(), bytes.size())) error = errno ? errno : EIO;
    if (error == 0) error = Fault(output_seam::Step::kSync);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // The close is made whatever failed before; its failure counts when nothing did.
    int closeError = Fault(output_seam::Step::kClose);
    if (::close(fd) != 0 && closeError == 0) closeError = errno;
    if (error == 0) error = closeError;
    if (error != 0) return Failed(kExitUnwritable, path, SystemReason("cannot write", error));
    return Succeeded();
}

namespace {

// Leaves the process to an ending signal's thread, which removes what is left of the
// sets and ends it.
[[noreturn]] void AwaitTheEnd(std::unique_lock<std::mutex>& guard) {
    guard.unlock();
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

Outcome OutputSet::Commit() {
    std::unique_lock<std::mutex> guard(LiveMutex());
    if (ending) AwaitTheEnd(guard);
    Outcome outcome = CommitHeld();
    // A signal taken during the commit ends the command once the commit is done.
    if (ending) AwaitTheEnd(guard);
    return outcome;
}

Outcome OutputSet::CommitHeld() {
    size_t placed = 0;
    int error = 0;
    const char* what = nullptr;
    for (; placed < staged_.size(); ++placed) {
        Staged& staged = staged_[placed];
        struct stat info;
        if (::lstat(staged.path.c_str(), &info) == 0) {
            if ((error = Keep(staged.path, staged.kept, staged.keptByLink)) != 0) {
                what = "cannot keep the file it replaces";
                break;
            }
        }
        error = Fault(output_seam::Step::kPlace);
        if (error == 0 && ::rename(staged.temporary.c_str(), staged.path.c_str()) != 0)
            error = errno;
        if (error != 0) {
            what = "cannot put in place";
            break;
        }
    }
    if (what == nullptr) {
        for (const Staged& staged : staged_) {
            if (!staged.kept.empty()) ::unlink(staged.kept.c_str());
        }
        staged_.clear();
        madeFolder_.clear();
        return Succeeded();
    }
    // The outputs put in place go, and the files they replaced come back. The one that
    // failed may have been kept already: a second name of a file still in place goes
    // (rename would keep both names of one file).
    const std::string failed = staged_[placed].path;
    for (size_t k = placed + 1; k-- > 0;) {
        Staged& staged = staged_[k];
        if (k < placed && staged.kept.empty()) ::unlink(staged.path.c_str());
        if (k == placed && staged.keptByLink) {
            ::unlink(staged.kept.c_str());
        } else if (!staged.kept.empty()) {
            ::rename(staged.kept.c_str(), staged.path.c_str());
        }
        staged.kept.clear();
    }
    return Failed(kExitUnwritable, failed, SystemReason(what, error));
}

Outcome OutputSet::PrepareFolder(const std::string& dir, const std::vector<std::string>& names,
                                 bool force, std::vector<std::string>& stale) {
    stale.clear();
    for (bool locked = false; !locked;) {
        bool made = false;
        int error = 0;
        {
            std::lock_guard<std::mutex> guard(LiveMutex());
            made = ::mkdir(dir.c_str(), 0777) == 0;
            error = errno;
            if (made) madeFolder_ = dir;
        }
        struct stat info;
        if (!made && ::stat(dir.c_str(), &info) != 0) {
            if (errno == ENOENT) continue;  // removed by a command that gave up
            return Failed(kExitUnwritable, dir, SystemReason("cannot make the folder", error));
        }
        if (!made && !S_ISDIR(info.st_mode))
            return Failed(kExitUsage, dir, "exists and is no folder");
        if (Outcome held = Lock(dir); !held.ok()) {
            // The folder went while this waited for its lock: it is made again.
            if (!made && ::stat(dir.c_str(), &info) != 0 && errno == ENOENT) continue;
            return held;
        }
        locked = true;
    }
    if (!madeFolder_.empty()) return Succeeded();
    std::unique_ptr<DIR, DirCloser> folder(::opendir(dir.c_str()));
    if (!folder) return Failed(kExitUnreadable, dir, SystemReason("cannot list", errno));
    const std::set<std::string> written(names.begin(), names.end());
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || written.count(name) != 0) continue;
        struct stat entryInfo;
        if (force && ::lstat((dir + "/" + name).c_str(), &entryInfo) == 0 &&
            S_ISDIR(entryInfo.st_mode)) {
            return Failed(kExitUsage, dir + "/" + name,
                          "a folder this command would not write; --force removes files only");
        }
        stale.push_back(name);
    }
    std::sort(stale.begin(), stale.end());
    if (stale.empty() || force) return Succeeded();
    std::string list;
    for (size_t k = 0; k < stale.size() && k < 8; ++k) list += (k ? ", " : "") + stale[k];
    if (stale.size() > 8) list += " and " + std::to_string(stale.size() - 8) + " more";
    return Failed(kExitUsage, dir,
                  "holds files this command would not write (" + list +
                      "); --force replaces the folder's contents");
}

Outcome RemoveStale(const std::string& dir, const std::vector<std::string>& stale) {
    for (const std::string& name : stale) {
        const std::string path = dir + "/" + name;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return Failed(kExitUnwritable, path, SystemReason("cannot remove", errno));
        }
    }
    return Succeeded();
}

namespace {

char interrupted[160];  // "PROGRAM: interrupted by signal ", made before it is needed

void EndOnSignal(int signal) {
    // A commit under way holds the mutex to its end, and none begins after this.
    ending = true;
    LiveMutex().lock();
    DiscardLiveSets();
    char text[200];
    const int n = std::snprintf(text, sizeof text, "%s%d\n", interrupted, signal);
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, size_t(n));
    _exit(SignalExitStatus(signal));
}

}  // namespace

void EndOnSignals(const char* program) {
    std::snprintf(interrupted, sizeof interrupted, "%.80s: interrupted by signal ", program);
    HandleEndingSignals(EndOnSignal);
}
