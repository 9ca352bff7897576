// Helpers shared by the tests: temporary directories, a scoped change of the working
// directory, whole-file reads and writes, and running a program in a child process with a
// given directory and environment.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Whether this build runs under AddressSanitizer: its runtime must come first among the
// loaded libraries (no LD_PRELOAD of another), replaces malloc and reserves terabytes of
// address space, so tests that preload an allocator or cap the address space skip.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Makes path the working directory while the object lives; the one before comes back
// at Restore or destruction.
class ScopedCwd {
  public:
    explicit ScopedCwd(const std::string& path);
    ~ScopedCwd() { Restore(); }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;
    // Whether path became the working directory.
    bool ok() const { return changed_; }
    // Goes back to the directory before; false when that fails. True when there is
    // nothing to undo.
    bool Restore();

  private:
    std::string previous_;
    bool changed_ = false;
};

std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// Replaces the file's bytes; false when the file could not be written whole.
bool WriteFile(const std::string& path, const std::string& bytes);

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs argv[0] with the arguments in cwd, with exactly the environment env
// ("NAME=value" entries), standard input empty.
RunResult Run(const std::vector<std::string>& argv, const std::string& cwd,
              const std::vector<std::string>& env = {});

// A program started as Run starts it, waited for later: Wait gives its result (once);
// the destructor waits for it when nobody did.
class Running {
  public:
    Running(const std::vector<std::string>& argv, const std::string& cwd,
            const std::vector<std::string>& env = {});
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    void Signal(int signal) const;
    RunResult Wait();

  private:
    int pid_ = -1;
    void* out_ = nullptr;  // the FILE*s its standard output and error go to
    void* err_ = nullptr;
};

// Runs every command as Run does, all started at once: each child waits at a shared gate
// until every child has been made. The results are in the order of the commands.
std::vector<RunResult> RunAtOnce(const std::vector<std::vector<std::string>>& commands,
                                 const std::string& cwd, const std::vector<std::string>& env = {});

}  // namespace testsupport
