// The shared test helpers on Windows: a fresh folder, a scoped working directory,
// whole-file reads and writes, and programs run as children with CreateProcessW.
#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace testsupport {

TempDir::TempDir() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = "tamrill-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                 std::to_string(::GetTickCount()) + "-" + std::to_string(attempt);
        const std::string path = (base / name).string();
        if (::CreateDirectoryA(path.c_str(), nullptr) != 0) {
            path_ = path;
            return;
        }
    }
    std::abort();
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedCwd::ScopedCwd(const std::string& path) {
    std::error_code error;
    previous_ = std::filesystem::current_path(error).string();
    if (error) return;
    std::filesystem::current_path(path, error);
    changed_ = !error;
}

bool ScopedCwd::Restore() {
    if (!changed_) return true;
    changed_ = false;
    std::error_code error;
    std::filesystem::current_path(previous_, error);
    return !error;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool FileExists(const std::string& path) {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return !out.fail();
}

namespace {

// The drive of the working directory that the test program started in. A path the build
// gives ("/tmp/build/tool.exe" under Wine) has no drive and names a file on that drive,
// wherever the working directory has moved since.
const std::wstring kStartDrive = [] {
    wchar_t cwd[MAX_PATH + 1] = {};
    const DWORD n = ::GetCurrentDirectoryW(MAX_PATH, cwd);
    if (n < 2 || n >= MAX_PATH || cwd[1] != L':') return std::wstring();
    return std::wstring(cwd, 2);
}();

std::wstring Wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n =
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// The program's file: the start drive put before a path that begins at the root of no
// drive, and ".exe" added to a last name without an extension when no file has the name
// as given.
std::wstring ProgramFile(const std::string& program) {
    std::wstring file = Wide(program);
    const bool rooted = !file.empty() && (file[0] == L'/' || file[0] == L'\\');
    const bool unc = file.size() > 1 && rooted && (file[1] == L'/' || file[1] == L'\\');
    if (rooted && !unc) file = kStartDrive + file;
    const size_t last = file.find_last_of(L"/\\");
    const size_t name = last == std::wstring::npos ? 0 : last + 1;
    const bool there = ::GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!there && file.find(L'.', name) == std::wstring::npos) file += L".exe";
    return file;
}

// Whether file is a Windows program (it begins with "MZ"). Wine would start a program of
// the host system too (/bin/sh), but as no process that can be waited for, with its
// output on the console: such a program is not started.
bool WindowsProgram(const std::wstring& file) {
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    char magic[2] = {};
    DWORD n = 0;
    const bool read = ::ReadFile(handle, magic, sizeof magic, &n, nullptr) != 0;
    ::CloseHandle(handle);
    return read && n == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

// One argument as CommandLineToArgvW and the C run-time's parser read it back: quoted
// when empty or holding a blank or a quote; inside quotes each quote gets a backslash,
// and the backslashes before a quote or the closing quote are doubled.
void AppendArgument(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// The command line: the program's name first, read up to the next quote by the parsers,
// with no backslash rules; then the arguments.
std::wstring CommandLine(const std::vector<std::string>& argv) {
    std::wstring line = L"\"" + Wide(argv.empty() ? std::string() : argv[0]) + L"\"";
    for (size_t i = 1; i < argv.size(); ++i) AppendArgument(line, Wide(argv[i]));
    return line;
}

// The environment block: exactly the entries given, in the order of their names without
// regard to case, as Windows keeps a block, each ended by a null, and a null after them
// all (two when there is none).
std::wstring EnvironmentBlock(const std::vector<std::string>& env) {
    std::vector<std::wstring> entries;
    for (const std::string& e : env) entries.push_back(Wide(e));
    const auto name = [](const std::wstring& entry) {
        std::wstring n = entry.substr(0, entry.find(L'=', 1));
        for (wchar_t& c : n) c = static_cast<wchar_t>(std::towupper(c));
        return n;
    };
    std::stable_sort(
        entries.begin(), entries.end(),
        [&](const std::wstring& a, const std::wstring& b) { return name(a) < name(b); });
    std::wstring block;
    for (const std::wstring& entry : entries) {
        block += entry;
        block += L'\0';
    }
    if (entries.empty()) block += L'\0';
    block += L'\0';
    return block;
}

// What a child's end of a pipe or of NUL is: inherited by the child alone (see Start).
SECURITY_ATTRIBUTES Inherited() {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = TRUE;
    return attributes;
}

// Children are made one at a time: the handles that one inherits exist only while it is
// made, so no other child holds a copy of its pipes, whose reads would then not end with
// its exit. The console is changed under it too (Running::Signal).
std::mutex& MakingChildren() {
    static std::mutex mutex;
    return mutex;
}

void ReadAll(HANDLE pipe, std::string* text) {
    char chunk[65536];
    DWORD n = 0;
    while (::ReadFile(pipe, chunk, sizeof chunk, &n, nullptr) != 0 && n > 0) text->append(chunk, n);
    ::CloseHandle(pipe);
}

// A started child: its process, its first thread (held suspended until the gate opens),
// and a thread for each of its standard output and error, read at once, so that the
// child never waits for a full pipe.
struct Child {
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    DWORD id = 0;
    std::string out;
    std::string err;
    std::thread outReader;
    std::thread errReader;
};

enum StartFlag : DWORD {
    kSuspended = CREATE_SUSPENDED,
    kOwnConsole = CREATE_NEW_CONSOLE,
};

// Starts argv in cwd with exactly the environment env, standard input NUL. A child that
// cannot be started ends as a POSIX child whose exec fails: status 127, no output.
void Start(Child& child, const std::vector<std::string>& argv, const std::string& cwd,
           const std::vector<std::string>& env, DWORD flags) {
    const std::wstring program = ProgramFile(argv.empty() ? std::string() : argv[0]);
    if (!WindowsProgram(program)) return;
    std::wstring line = CommandLine(argv);
    const std::wstring block = EnvironmentBlock(env);
    const std::wstring folder = Wide(cwd);

    std::lock_guard<std::mutex> making(MakingChildren());
    SECURITY_ATTRIBUTES inherited = Inherited();
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (::CreatePipe(&outRead, &outWrite, &inherited, 0) == 0) std::abort();
    if (::CreatePipe(&errRead, &errWrite, &inherited, 0) == 0) std::abort();
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherited, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) std::abort();

    // Only these three handles pass to the child, whatever else this process holds.
    HANDLE handles[] = {input, outWrite, errWrite};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> list(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
    if (::InitializeProcThreadAttributeList(attributes, 1, 0, &size) == 0 ||
        ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                    sizeof handles, nullptr, nullptr) == 0) {
        std::abort();
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = outWrite;
    startup.StartupInfo.hStdError = errWrite;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION made{};
    // A busy Wine now and then fails a start that a moment later succeeds: a program that
    // is there and is a Windows program is started again, for up to about two seconds.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 20; ++attempt) {
        started = ::CreateProcessW(
            program.c_str(), line.data(), nullptr, nullptr, TRUE,
            flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
            const_cast<wchar_t*>(block.c_str()), folder.c_str(), &startup.StartupInfo, &made);
        if (started != 0) break;
        const DWORD error = ::GetLastError();
        std::fprintf(stderr, "test support: starting %ls failed (error %lu), attempt %d\n",
                     program.c_str(), static_cast<unsigned long>(error), attempt + 1);
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
            error == ERROR_BAD_EXE_FORMAT || error == ERROR_DIRECTORY) {
            break;
        }
        ::Sleep(100);
    }
    ::DeleteProcThreadAttributeList(attributes);
    ::CloseHandle(input);
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    if (started == 0) {
        ::CloseHandle(outRead);
        ::CloseHandle(errRead);
        return;
    }
    child.process = made.hProcess;
    child.thread = made.hThread;
    child.id = made.dwProcessId;
    child.outReader = std::thread(ReadAll, outRead, &child.out);
    child.errReader = std::thread(ReadAll, errRead, &child.err);
}

void Resume(Child& child) {
    if (child.thread != nullptr) ::ResumeThread(child.thread);
}

RunResult Finish(Child& child) {
    RunResult result;
    if (child.process == nullptr) {
        if (child.outReader.joinable()) child.outReader.join();
        if (child.errReader.joinable()) child.errReader.join();
        result.status = 127;
        return result;
    }
    ::WaitForSingleObject(child.process, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(child.process, &code) != 0) result.status = static_cast<int>(code);
    child.outReader.join();
    child.errReader.join();
    ::CloseHandle(child.thread);
    ::CloseHandle(child.process);
    child.process = child.thread = nullptr;
    result.out = std::move(child.out);
    result.err = std::move(child.err);
    return result;
}

// The status of a child that Signal ended because its console event could not be sent.
constexpr UINT kEventNotSent = 255;

BOOL WINAPI TakeNoEnd(DWORD) {
    return TRUE;
}

// Sends a console event to the child alone: it has a console of its own (CREATE_NEW_CONSOLE),
// this process leaves its console for the child's and sends the event to every process on
// it, taking its own copy with a handler that does nothing. It stays on that console, so
// that the children it makes later share one, as before. (A child of a new process group
// instead starts with Ctrl+C turned off and gets nothing, and Wine 8 does not send
// CTRL_BREAK_EVENT.)
//
// Under Wine AttachConsole makes the standard handles the console's, and FreeConsole
// closes whatever the standard handles are then if AttachConsole made them: the handles
// this process had are put back after the attach, and the console's before the free.
bool SendConsoleEvent(const Child& child, DWORD event) {
    static const bool taken = ::SetConsoleCtrlHandler(TakeNoEnd, TRUE) != 0;
    if (!taken) return false;
    constexpr DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    static HANDLE console[3] = {};  // the console's, from the last attach
    std::lock_guard<std::mutex> making(MakingChildren());
    HANDLE own[3];
    for (int i = 0; i < 3; ++i) {
        own[i] = ::GetStdHandle(kStandard[i]);
        if (console[i] != nullptr) ::SetStdHandle(kStandard[i], console[i]);
    }
    ::FreeConsole();
    bool sent = false;
    const bool attached = ::AttachConsole(child.id) != 0;
    for (int i = 0; i < 3; ++i) {
        console[i] = attached ? ::GetStdHandle(kStandard[i]) : nullptr;
        if (console[i] == own[i]) console[i] = nullptr;
        ::SetStdHandle(kStandard[i], own[i]);
    }
    if (attached) sent = ::GenerateConsoleCtrlEvent(event, 0) != 0;
    return sent;
}

}  // namespace

Running::Running(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::vector<std::string>& env) {
    auto* child = new Child;
    Start(*child, argv, cwd, env, kOwnConsole);
    child_ = child;
}

Running::~Running() {
    if (child_ != nullptr) Wait();
}

void Running::Signal(int signal) const {
    const Child* child = static_cast<const Child*>(child_);
    if (child == nullptr || child->process == nullptr) return;
    if (signal == SIGINT || signal == SIGBREAK) {
        if (SendConsoleEvent(*child, signal == SIGINT ? CTRL_C_EVENT : CTRL_BREAK_EVENT)) return;
        std::fprintf(stderr, "testsupport: console event %d not sent (error %lu); ended\n", signal,
                     static_cast<unsigned long>(::GetLastError()));
        ::TerminateProcess(child->process, kEventNotSent);
        return;
    }
    ::TerminateProcess(child->process, 128 + static_cast<unsigned>(signal));
}

RunResult Running::Wait() {
    Child* child = static_cast<Child*>(child_);
    child_ = nullptr;
    if (child == nullptr) return RunResult{};
    RunResult result = Finish(*child);
    delete child;
    return result;
}

RunResult Run(const std::vector<std::string>& argv, const std::string& cwd,
              const std::vector<std::string>& env) {
    Child child;
    Start(child, argv, cwd, env, 0);
    return Finish(child);
}

std::string FullPath(const std::string& path) {
    const bool rooted = !path.empty() && (path[0] == '/' || path[0] == '\\');
    const bool unc = path.size() > 1 && rooted && (path[1] == '/' || path[1] == '\\');
    if (!rooted || unc || kStartDrive.empty()) return path;
    return std::string(1, static_cast<char>(kStartDrive[0])) + ":" + path;
}

TrainInRegistry::TrainInRegistry(const std::string& train) {
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qel\\Kelvarine\\Engine\\Directories", 0,
                          nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key,
                          nullptr) != ERROR_SUCCESS) {
        return;
    }
    set_ = ::RegSetValueExA(key, "Train", 0, REG_SZ, reinterpret_cast<const BYTE*>(train.c_str()),
                            DWORD(train.size() + 1)) == ERROR_SUCCESS;
    ::RegCloseKey(key);
}

TrainInRegistry::~TrainInRegistry() {
    HKEY software = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qel", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                        &software) == ERROR_SUCCESS) {
        ::RegDeleteTreeA(software, "Kelvarine");
        ::RegCloseKey(software);
    }
}

std::string TextOf(const std::string& written) {
    std::string text;
    text.reserve(written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '\r' && i + 1 < written.size() && written[i + 1] == '\n') continue;
        if (written[i] == '\n' && (i == 0 || written[i - 1] != '\r')) text += "<LF without CR>";
        text += written[i];
    }
    return text;
}

RunResult AsText(RunResult result) {
    result.out = TextOf(result.out);
    result.err = TextOf(result.err);
    return result;
}

std::string OnDisk(const std::string& text) {
    std::string bytes;
    for (char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    return bytes;
}

std::string AsLinuxText(std::string text) {
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
    return text;
}

RunResult AsLinuxText(RunResult result) {
    result.out = AsLinuxText(result.out);
    result.err = AsLinuxText(result.err);
    return result;
}

std::vector<RunResult> RunAtOnce(const std::vector<std::vector<std::string>>& commands,
                                 const std::string& cwd, const std::vector<std::string>& env) {
    // Each child is made with its first thread suspended: the gate opens once all are made.
    std::vector<Child> children(commands.size());
    for (size_t i = 0; i < commands.size(); ++i)
        Start(children[i], commands[i], cwd, env, kSuspended);
    for (Child& child : children) Resume(child);
    std::vector<RunResult> results;
    for (Child& child : children) results.push_back(Finish(child));
    return results;
}

}  // namespace testsupport
