#include "model/output_set.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "model/output_seams.h"
#include "runtime/ending_signals.h"
#include "runtime/file_identity.h"
#include "runtime/platform.h"
#include "runtime/platform_file.h"

namespace {

// Every temporary file of a set has a name of this length, whatever the output's: any
// output name that is itself legal has a temporary beside it. The X's are made unique.
constexpr char kTemporaryName[] = ".tamrill-XXXXXX";
constexpr size_t kUniqueLetters = 6;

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
        const long long put = platform::Write(fd, data, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        n -= size_t(put);
    }
    return true;
}

std::string InFolder(const std::string& dir, const std::string& name) {
    return dir + platform::kSeparator + name;
}

// The path of the file that the folder lock of dir holds open: the folder itself on
// POSIX, its lock file on Windows.
std::string LockedPath(const std::string& dir) {
#if defined(_WIN32)
    return InFolder(dir, kFolderLockName);
#else
    return dir;
#endif
}

// A temporary name beside path, made unique as mkstemp makes its names: six letters or
// digits, drawn from a sequence that starts where the clocks and the process's addresses
// put it, so that processes started side by side draw apart.
std::string TemporaryBeside(const std::string& path) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<uint64_t> state{
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) << 17) ^
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&path))};
    // splitmix64: each call takes its own step of the sequence.
    uint64_t z =
        state.fetch_add(0x9e3779b97f4a7c15u, std::memory_order_relaxed) + 0x9e3779b97f4a7c15u;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    z ^= z >> 31;
    std::string name = InFolder(FolderOf(path), kTemporaryName);
    for (size_t k = name.size() - kUniqueLetters; k < name.size(); ++k) {
        name[k] = kLetters[z % (sizeof kLetters - 1)];
        z /= sizeof kLetters - 1;
    }
    return name;
}

// Creates a new temporary file beside path, its name in name, as mkstemp does: the file
// is made, never opened over one that exists. -1 with errno on failure.
int CreateTemporary(const std::string& path, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = TemporaryBeside(path);
        const int fd = platform::Open(
            name, platform::kOpenReadWrite | platform::kOpenCreate | platform::kOpenExclusive);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Gives path a second name (a hard link); 0, or the error.
std::error_code Link(const std::string& path, const std::string& name) {
    std::error_code error;
    std::filesystem::create_hard_link(path, name, error);
    return error;
}

// Removes the folder path, which must be empty, as rmdir does: never a file in its place.
void RemoveFolder(const std::string& path) {
    platform::FileInfo info;
    if (platform::InfoOfPath(path, info, false) != 0 || info.kind != platform::Kind::kFolder) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Gives path a second name, a temporary one in its folder, so that the file stays
// whole whatever the commit meets; 0 or the errno of the failure.
int Keep(const std::string& path, std::string& kept, bool& byLink) {
    if (const int error = Fault(output_seam::Step::kKeep)) return error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name;
        const int fd = CreateTemporary(path, name);
        if (fd < 0) return errno;
        platform::Close(fd);
        platform::Remove(name);
        const std::error_code linked = Link(path, name);
        if (!linked) {
            kept = name;
            byLink = true;
            return 0;
        }
        platform::FileInfo taken;
        if (linked == std::errc::file_exists || platform::InfoOfPath(name, taken, false) == 0) {
            continue;
        }
        // A file system without hard links: the file moves to the name instead, and moves
        // back should the commit fail.
        if (platform::Replace(path, name) != 0) return errno;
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
    if (lockFd_ >= 0) platform::Close(lockFd_);
}

void OutputSet::Discard() {
    for (const Staged& staged : staged_) platform::Remove(staged.temporary);
    staged_.clear();
    if (!madeFolder_.empty()) {
#if defined(_WIN32)
        // The folder's lock file goes first, closed, or the folder is not empty.
        if (lockFd_ >= 0) platform::Close(lockFd_);
        lockFd_ = -1;
        platform::Remove(LockedPath(madeFolder_));
#endif
        RemoveFolder(madeFolder_);
    }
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
        const int fd = platform::OpenFolderLock(dir, kFolderLockName);
        if (fd < 0)
            return Failed(kExitUnwritable, dir, SystemReason("cannot open the folder", errno));
        int error = Fault(output_seam::Step::kLock);
        while (error == 0 && platform::Lock(fd, true) != 0) {
            if (errno != EINTR) error = errno;
        }
        if (error != 0) {
            platform::Close(fd);
            return Failed(kExitUnwritable, dir, SystemReason("cannot lock the folder", error));
        }
        // The folder may have been removed, or replaced, while this waited for it.
        platform::FileId held, named;
        if (platform::IdentityOfOpenFile(fd, held) &&
            platform::IdentityOfPath(LockedPath(dir), named) == platform::Probe::kFound &&
            held.volume == named.volume && held.index == named.index) {
            if (lockFd_ >= 0) platform::Close(lockFd_);
            lockFd_ = fd;
            return Succeeded();
        }
        platform::Close(fd);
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
    platform::FileInfo info;
    if (platform::InfoOfPath(path, info, false) != 0) return Succeeded();  // a new file
    if (info.kind == platform::Kind::kFolder) {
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
    std::string temporary;
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(LiveMutex());
        const int error = Fault(output_seam::Step::kCreate);
        // Made with the mode of any new file (0666 less the umask on POSIX).
        fd = error != 0 ? (errno = error, -1) : CreateTemporary(path, temporary);
        if (fd < 0) return Failed(kExitUnwritable, path, SystemReason("cannot create", errno));
        staged_.push_back({temporary, path, {}});
    }
    int error = Fault(output_seam::Step::kWrite);
    if (error == 0 && !WriteAll(fd, bytes.data(), bytes.size())) error = errno ? errno : EIO;
    if (error == 0) error = Fault(output_seam::Step::kSync);
    if (error == 0 && platform::Sync(fd) != 0) error = errno;
    // The close is made whatever failed before; its failure counts when nothing did.
    int closeError = Fault(output_seam::Step::kClose);
    if (platform::Close(fd) != 0 && closeError == 0) closeError = errno;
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
        platform::FileInfo info;
        if (platform::InfoOfPath(staged.path, info, false) == 0) {
            if ((error = Keep(staged.path, staged.kept, staged.keptByLink)) != 0) {
                what = "cannot keep the file it replaces";
                break;
            }
        }
        error = Fault(output_seam::Step::kPlace);
        if (error == 0 && platform::Replace(staged.temporary, staged.path) != 0) error = errno;
        if (error != 0) {
            what = "cannot put in place";
            break;
        }
    }
    if (what == nullptr) {
        for (const Staged& staged : staged_) {
            if (!staged.kept.empty()) platform::Remove(staged.kept);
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
        if (k < placed && staged.kept.empty()) platform::Remove(staged.path);
        if (k == placed && staged.keptByLink) {
            platform::Remove(staged.kept);
        } else if (!staged.kept.empty()) {
            platform::Replace(staged.kept, staged.path);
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
            made = platform::MakeFolder(dir) == 0;
            error = errno;
            if (made) madeFolder_ = dir;
        }
        platform::FileInfo info;
        if (!made && platform::InfoOfPath(dir, info) != 0) {
            if (errno == ENOENT) continue;  // removed by a command that gave up
            return Failed(kExitUnwritable, dir, SystemReason("cannot make the folder", error));
        }
        if (!made && info.kind != platform::Kind::kFolder)
            return Failed(kExitUsage, dir, "exists and is no folder");
        if (Outcome held = Lock(dir); !held.ok()) {
            // The folder went while this waited for its lock: it is made again.
            if (!made && platform::InfoOfPath(dir, info) != 0 && errno == ENOENT) continue;
            return held;
        }
        locked = true;
    }
    if (!madeFolder_.empty()) return Succeeded();
    std::vector<std::string> entries;
    if (platform::ListFolder(dir, entries) != 0)
        return Failed(kExitUnreadable, dir, SystemReason("cannot list", errno));
    const std::set<std::string> written(names.begin(), names.end());
    for (const std::string& name : entries) {
        if (written.count(name) != 0) continue;
#if defined(_WIN32)
        if (name == kFolderLockName) continue;  // the folder's own lock
#endif
        platform::FileInfo entryInfo;
        if (force && platform::InfoOfPath(InFolder(dir, name), entryInfo, false) == 0 &&
            entryInfo.kind == platform::Kind::kFolder) {
            return Failed(kExitUsage, InFolder(dir, name),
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
        const std::string path = InFolder(dir, name);
        if (platform::Remove(path) != 0 && errno != ENOENT) {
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
    platform::WriteStandardError(text, size_t(n));
    std::_Exit(SignalExitStatus(signal));
}

}  // namespace

void EndOnSignals(const char* program) {
    std::snprintf(interrupted, sizeof interrupted, "%.80s: interrupted by signal ", program);
    HandleEndingSignals(EndOnSignal);
}
