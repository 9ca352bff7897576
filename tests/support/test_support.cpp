/*
 * Runs test programs on POSIX with fork and execve, and looks after temporary directories, the
 * working directory and whole files. Start forks a child whose output goes to temporary files, and
 * Finish waits for it, reads those files back and closes them, so each Child passes through Start
 * and then Finish once. Run does both in one call, Running keeps the child's parts between the
 * two, and RunAtOnce holds several children behind one pipe. The path and text conversions return
 * their input unchanged.
 */
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamrill-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer.
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    path_ = made;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedCwd::ScopedCwd(const std::string& path) {
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) return;
    previous_ = cwd;
    std::free(cwd);
    changed_ = chdir(path.c_str()) == 0;
}

bool ScopedCwd::Restore() {
    if (!changed_) return true;
    // Cleared before the attempt, so the destructor does nothing after an explicit Restore, even
    // one that failed.
    changed_ = false;
    return chdir(previous_.c_str()) == 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    bytes << in.rdbuf();
    return bytes.str();
}

bool FileExists(const std::string& path) {
    struct stat info {};
    // lstat does not follow a symbolic link, so a dangling link counts as existing.
    return lstat(path.c_str(), &info) == 0;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a late write error shows in fail() only after this.
    out.close();
    return !out.fail();
}

namespace {

// Reads fd to its end and closes it: the caller gives the descriptor away.
std::string Drain(int fd) {
    std::string text;
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    close(fd);
    return text;
}

}  // namespace

namespace {

// A child started with its output going to files, so a large output cannot block it.
struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;
    FILE* err = nullptr;
};

// Starts argv in cwd with exactly the environment env. With a gate (a pipe), the child
// first waits until every copy of the gate's write end is closed.
Child Start(const std::vector<std::string>& argv, const std::string& cwd,
            const std::vector<std::string>& env, const int* gate) {
    Child child;
    child.out = std::tmpfile();
    child.err = std::tmpfile();
    child.pid = fork();
    if (child.pid == 0) {
        if (gate != nullptr) {
            // The child's own copy of the write end would keep the pipe open, and the read below
            // would never see its end.
            close(gate[1]);
            char c;
            while (read(gate[0], &c, 1) > 0) {
            }
            close(gate[0]);
        }
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(fileno(child.out), 1);
        dup2(fileno(child.err), 2);
        // Done before execve, so a relative argv[0] is resolved from cwd; execve does not search
        // PATH.
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(args[0], args.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, which would otherwise run or be written twice.
        _exit(127);
    }
    return child;
}

RunResult Finish(Child& child) {
    RunResult result;
    int status = 0;
    // After a failed fork pid is -1, which waitpid would take as any child. An exit with 3 gives
    // status 3; a child ended by a signal keeps the default -1.
    if (child.pid > 0 && waitpid(child.pid, &status, 0) == child.pid && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    // The child wrote through the same open file, so the shared offset stands at the end of its
    // output and must go back to 0.
    lseek(fileno(child.out), 0, SEEK_SET);
    lseek(fileno(child.err), 0, SEEK_SET);
    // Drain closes the duplicate, leaving the stream's own descriptor for fclose.
    result.out = Drain(dup(fileno(child.out)));
    result.err = Drain(dup(fileno(child.err)));
    std::fclose(child.out);
    std::fclose(child.err);
    return result;
}

}  // namespace

Running::Running(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::vector<std::string>& env) {
    Child child = Start(argv, cwd, env, nullptr);
    pid_ = child.pid;
    out_ = child.out;
    err_ = child.err;
}

Running::~Running() {
    if (pid_ > 0) Wait();
}

void Running::Signal(int signal) const {
    // kill with pid -1 would signal every process this one may reach, so nothing is sent once Wait
    // has cleared pid_.
    if (pid_ > 0) kill(pid_, signal);
}

RunResult Running::Wait() {
    Child child{pid_, static_cast<FILE*>(out_), static_cast<FILE*>(err_)};
    pid_ = -1;
    return Finish(child);
}

RunResult Run(const std::vector<std::string>& argv, const std::string& cwd,
              const std::vector<std::string>& env) {
    Child child = Start(argv, cwd, env, nullptr);
    return Finish(child);
}

std::string FullPath(const std::string& path) {
    return path;
}

std::string TextOf(const std::string& written) {
    return written;
}

RunResult AsText(RunResult result) {
    return result;
}

std::string OnDisk(const std::string& text) {
    return text;
}

std::string AsLinuxText(std::string text) {
    return text;
}

RunResult AsLinuxText(RunResult result) {
    return result;
}

std::vector<RunResult> RunAtOnce(const std::vector<std::vector<std::string>>& commands,
                                 const std::string& cwd, const std::vector<std::string>& env) {
    int gate[2];
    if (pipe(gate) != 0) std::abort();
    std::vector<Child> children;
    for (const auto& argv : commands) children.push_back(Start(argv, cwd, env, gate));
    // Every child is made and waiting: let them all go.
    close(gate[0]);
    // With the last write end closed, every waiting child reads end of file and goes on to execve.
    close(gate[1]);
    std::vector<RunResult> results;
    // Waiting in command order holds up no later child, since their output goes to files.
    for (Child& child : children) results.push_back(Finish(child));
    return results;
}

}  // namespace testsupport
