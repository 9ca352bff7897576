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
    // The exit status, or -1 when the program did not exit normally (POSIX). On Windows
    // every end has a code, and status is that code: a fault's is its exception's code,
    // and one that Running::Signal ended, 128 + N.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs argv[0] with the arguments in cwd, with exactly the environment env
// ("NAME=value" entries), standard input empty. A program that cannot be started ends
// with status 127 and no output; on Windows so does a file that is no Windows program
// (Wine would start a program of the host system, /bin/sh, as no process to wait for).
//
// On Windows (CreateProcessW): the arguments are quoted as CommandLineToArgvW and the C
// run-time read them back; argv[0] that names no file and whose last name has no
// extension gets ".exe", and a path that begins at the root of no drive ("/tmp/x.exe",
// as the build names programs under Wine) is taken on the drive the test program started
// on. The environment block holds the entries given and nothing else, sorted by name as
// Windows keeps it; this project's programs and the C run-time need nothing in it. (Wine
// itself adds to every process its WINE... entries, SystemDrive and SystemRoot, and
// drops a SystemRoot given.) Standard input is NUL; standard output and error are pipes,
// each read on a thread of its own.
RunResult Run(const std::vector<std::string>& argv, const std::string& cwd,
              const std::vector<std::string>& env = {});

// A path that the build or the host system gives (a source folder, /usr/share/...) as
// one that names the same file from any working directory: on Windows, where such a path
// has no drive under Wine, with the drive the test program started on; on POSIX the path
// itself.
std::string FullPath(const std::string& path);

#if defined(_WIN32)
// The training directory that the settings lookup reads on Windows (the value Train of
// SOFTWARE\Qel\Kelvarine\Engine\Directories under HKEY_LOCAL_MACHINE, the 32-bit view)
// set to train while the object lives; at its end the project's keys
// (SOFTWARE\Qel\Kelvarine) are removed whole. ok() tells whether the value was set.
class TrainInRegistry {
  public:
    explicit TrainInRegistry(const std::string& train);
    ~TrainInRegistry();
    TrainInRegistry(const TrainInRegistry&) = delete;
    TrainInRegistry& operator=(const TrainInRegistry&) = delete;
    bool ok() const { return set_; }

  private:
    bool set_ = false;
};
#endif

// What a program wrote in text mode, as POSIX writes it: on Windows, where a text stream
// writes a carriage return before every line feed, those carriage returns dropped, and a
// line feed without one marked "<LF without CR>" so that a comparison shows it; on POSIX
// the text itself. AsText does so to a result's output and error.
std::string TextOf(const std::string& written);
RunResult AsText(RunResult result);
// The bytes that a text stream writes for text, as the programs write standard output,
// standard error, their logs, status files and plain stanza files: on Windows a carriage
// return before every line feed; on POSIX the text itself.
std::string OnDisk(const std::string& text);
// The same without the marks: on Windows each carriage return before a line feed dropped,
// on POSIX the text itself; of a result, its output and error.
std::string AsLinuxText(std::string text);
RunResult AsLinuxText(RunResult result);

// A program started as Run starts it, waited for later: Wait gives its result (once);
// the destructor waits for it when nobody did.
//
// On Windows Signal sends SIGINT as Ctrl+C and SIGBREAK as Ctrl+Break: the child is
// started with a console of its own (CREATE_NEW_CONSOLE), and Signal joins this process
// to that console for the moment and sends the event to every process on it
// (GenerateConsoleCtrlEvent(event, 0)), this process taking its own copy with a handler
// that does nothing. That works on Windows and under Wine 8, where a child of a new
// process group (CREATE_NEW_PROCESS_GROUP) starts with Ctrl+C turned off and gets
// nothing, and Ctrl+Break is not sent at all: under Wine SIGBREAK cannot be sent, and
// Signal then ends the child with status 255, saying so on standard error. Every other
// signal ends the child at once (TerminateProcess) with status 128 + N, as a POSIX shell
// reports a child that a signal ended; the child gets no chance to react.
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
#if defined(_WIN32)
    void* child_ = nullptr;  // its process and the threads that read its output
#else
    int pid_ = -1;
    void* out_ = nullptr;  // the FILE*s its standard output and error go to
    void* err_ = nullptr;
#endif
};

// Runs every command as Run does, all started at once: each child waits at a shared gate
// until every child has been made (on Windows each is made suspended and all are resumed
// once all are made). The results are in the order of the commands.
std::vector<RunResult> RunAtOnce(const std::vector<std::vector<std::string>>& commands,
                                 const std::string& cwd, const std::vector<std::string>& env = {});

}  // namespace testsupport
