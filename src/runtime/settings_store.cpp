#include "runtime/settings_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

StoreOutcome ReadStoreValue(const char* keyPath, const char* valueName, std::string& text) {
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
