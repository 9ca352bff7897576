// The runtime layer's platform operations on POSIX (Linux and glibc).
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/platform.h"

namespace platform {

bool IsAbsolute(const std::string& text) {
    return !text.empty() && text[0] == '/';
}

bool IsPipeName(const std::string&) {
    return false;
}

namespace {

FileId IdOf(const struct stat& info) {
    return FileId{uint64_t(info.st_dev), uint64_t(info.st_ino)};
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

Probe IdentityOfPath(const std::string& path, FileId& id) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) {
        id = IdOf(info);
        return Probe::kFound;
    }
    return errno == ENOENT ? Probe::kMissing : Probe::kFailed;
}

bool IdentityOfFolder(const std::string& path, FileId& id) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    id = IdOf(info);
    return true;
}

bool IdentityOfOpenFile(int fd, FileId& id) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    id = IdOf(info);
    return true;
}

Link DanglingLink(const std::string& path, std::string& target) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return Link::kNone;
    if (!S_ISLNK(info.st_mode) || !ReadLink(path, size_t(info.st_size), target)) {
        return Link::kOther;
    }
    return Link::kLink;
}

std::string ComparedName(const std::string& name) {
    return name;
}

// The settings store that stands in for the registry: a directory tree under
// $SPCH_REGISTRY, a key a directory, a value a file.
namespace {

// The longest value text the lookup answers; one more character fails.
constexpr size_t kMaxValueText = 260;

// An open key: a directory of the store. Closing cannot fail.
class Key {
  public:
    explicit Key(DIR* dir) : dir_(dir) {}
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { closedir(dir_); }
    int fd() const { return dirfd(dir_); }

  private:
    DIR* dir_;
};

StoreOutcome ReadValueFile(const Key& key, const char* valueName, std::string& text) {
    int fd = openat(key.fd(), valueName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? StoreOutcome::Absent : StoreOutcome::Failed;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return StoreOutcome::Failed;
    }
    // Two bytes more than the longest text: room for its final line feed and for the
    // one character that makes it too long.
    char data[kMaxValueText + 2];
    size_t got = 0;
    while (got < sizeof data) {
        ssize_t n = read(fd, data + got, sizeof data - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return StoreOutcome::Failed;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    size_t len = strnlen(data, got);
    if (len > 0 && data[len - 1] == '\n') --len;
    if (len > kMaxValueText) return StoreOutcome::Failed;
    text.assign(data, len);
    return StoreOutcome::Found;
}

}  // namespace

StoreOutcome ReadSetting(const char* keyPath, const char* valueName, std::string& text) {
    const char* root = std::getenv("SPCH_REGISTRY");
    if (root == nullptr || *root == '\0') return StoreOutcome::Absent;
    std::string dir = root;
    dir += '/';
    for (const char* p = keyPath; *p != '\0'; ++p) dir += (*p == '\\') ? '/' : *p;
    DIR* opened = opendir(dir.c_str());
    if (opened == nullptr) return errno == ENOENT ? StoreOutcome::Absent : StoreOutcome::Failed;
    Key key(opened);
    return ReadValueFile(key, valueName, text);
}

namespace {

void (*ending_dispatch)(int) = nullptr;

sigset_t EndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void* TakeSignals(void*) {
    const sigset_t set = EndingSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) == 0) ending_dispatch(signal);
    }
}

}  // namespace

bool StartEndingEvents(void (*dispatch)(int signal)) {
    ending_dispatch = dispatch;
    const sigset_t set = EndingSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_attr_t attributes;
    pthread_t thread;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        pthread_attr_setstacksize(&attributes, 1024 * 1024);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        started = pthread_create(&thread, &attributes, TakeSignals, nullptr) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return started;
}

int UsableProcessors() {
    cpu_set_t cpus;
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
}

const char* ProgramName() {
    return program_invocation_short_name;
}

std::string AscTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    asctime_r(&local, text);
    return text;
}

void SetProcessErrorMode() {}

static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "a thread's handle is kept in 64 bits");

bool StartThread(Thread& thread, void* (*body)(void*), void* arg) {
    pthread_t made{};
    if (pthread_create(&made, nullptr, body, arg) != 0) return false;
    thread.handle = 0;
    std::memcpy(&thread.handle, &made, sizeof made);
    return true;
}

void JoinThread(Thread& thread) {
    pthread_t made{};
    std::memcpy(&made, &thread.handle, sizeof made);
    pthread_join(made, nullptr);
    thread.handle = 0;
}

}  // namespace platform
