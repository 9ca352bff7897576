// The runtime layer's platform operations on Windows (32-bit and 64-bit, Win32 API).
#include <windows.h>
// windows.h first: io.h and signal.h need its types on some compilers.
#include <io.h>
#include <process.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/platform.h"

namespace platform {

namespace {

bool IsSlash(char c) {
    return c == '/' || c == '\\';
}

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return FileId{uint64_t(info.dwVolumeSerialNumber),
                  (uint64_t(info.nFileIndexHigh) << 32) | uint64_t(info.nFileIndexLow)};
}

// Opens path for its attributes only, allowing every other opener, links followed;
// folders too.
HANDLE OpenForIdentity(const std::string& path) {
    return ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

bool IsAbsolute(const std::string& text) {
    if (!text.empty() && IsSlash(text[0])) return true;
    return text.size() >= 3 && text[1] == ':' && IsSlash(text[2]);
}

bool IsPipeName(const std::string& path) {
    if (path.size() < 10 || !IsSlash(path[0]) || !IsSlash(path[1]) ||
        (path[2] != '.' && path[2] != '?') || !IsSlash(path[3]) || !IsSlash(path[8])) {
        return false;
    }
    for (size_t at = 0; at < 4; ++at) {
        if ((path[4 + at] | 0x20) != "pipe"[at]) return false;
    }
    return true;
}

Probe IdentityOfPath(const std::string& path, FileId& id) {
    if (path.empty()) return Probe::kMissing;
    // Told apart by its name alone: an open would take the pipe's connection.
    if (IsPipeName(path)) return Probe::kFailed;
    const HANDLE file = OpenForIdentity(path);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Probe::kMissing
                                                                              : Probe::kFailed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = ::GetFileInformationByHandle(file, &info) != 0;
    ::CloseHandle(file);
    if (!known) return Probe::kFailed;
    id = IdOf(info);
    return Probe::kFound;
}

bool IdentityOfFolder(const std::string& path, FileId& id) {
    if (path.empty()) return false;
    const HANDLE file = OpenForIdentity(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = ::GetFileInformationByHandle(file, &info) != 0 &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    ::CloseHandle(file);
    if (known) id = IdOf(info);
    return known;
}

bool IdentityOfOpenFile(int fd, FileId& id) {
    const intptr_t handle = ::_get_osfhandle(fd);
    if (handle == -1) return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &info) == 0) return false;
    id = IdOf(info);
    return true;
}

Link DanglingLink(const std::string&, std::string&) {
    return Link::kNone;
}

std::string ComparedName(const std::string& name) {
    // The file system's own folding, for the characters of the process's code page.
    std::string folded = name;
    if (!folded.empty()) ::CharUpperBuffA(folded.data(), DWORD(folded.size()));
    return folded;
}

namespace {

// The longest value text the lookup answers: the value's buffer holds it and its NUL.
constexpr DWORD kMaxValueText = 260;

// An open key of the registry. Closing cannot fail.
class Key {
  public:
    explicit Key(HKEY key) : key_(key) {}
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { ::RegCloseKey(key_); }
    HKEY get() const { return key_; }

  private:
    HKEY key_;
};

bool Missing(LONG status) {
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

}  // namespace

StoreOutcome ReadSetting(const char* keyPath, const char* valueName, std::string& text) {
    // The chain's tools and their installer are 32-bit: a 64-bit program reads their view.
    HKEY opened = nullptr;
    const LONG status =
        ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &opened);
    if (status != ERROR_SUCCESS)
        return Missing(status) ? StoreOutcome::Absent : StoreOutcome::Failed;
    Key key(opened);
    BYTE data[kMaxValueText + 1];
    DWORD size = sizeof data;
    const LONG read = ::RegQueryValueExA(key.get(), valueName, nullptr, nullptr, data, &size);
    if (read != ERROR_SUCCESS) return Missing(read) ? StoreOutcome::Absent : StoreOutcome::Failed;
    const char* bytes = reinterpret_cast<const char*>(data);
    const size_t len = strnlen(bytes, size <= sizeof data ? size : sizeof data);
    if (len > kMaxValueText) return StoreOutcome::Failed;
    text.assign(bytes, len);
    return StoreOutcome::Found;
}

namespace {

void (*ending_dispatch)(int) = nullptr;

// The console close event has no signal of the C library: it takes SIGHUP's number.
constexpr int kHangUp = 1;

BOOL WINAPI TakeEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            ending_dispatch(SIGINT);
            return TRUE;
        case CTRL_BREAK_EVENT:
            ending_dispatch(SIGBREAK);
            return TRUE;
        case CTRL_CLOSE_EVENT:
            ending_dispatch(kHangUp);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

bool StartEndingEvents(void (*dispatch)(int signal)) {
    ending_dispatch = dispatch;
    return ::SetConsoleCtrlHandler(TakeEvent, TRUE) != 0;
}

int UsableProcessors() {
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) == 0) return 0;
    int count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
}

const char* ProgramName() {
    // Made once, on first use, and never destroyed: exit routines may ask for it.
    static char name[MAX_PATH + 1] = {};
    static const bool made = [] {
        char path[MAX_PATH + 1] = {};
        const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return true;
        const char* base = path;
        for (const char* p = path; *p != '\0'; ++p) {
            if (IsSlash(*p)) base = p + 1;
        }
        size_t len = std::strlen(base);
        if (len > 4 && ::lstrcmpiA(base + len - 4, ".exe") == 0) len -= 4;
        std::memcpy(name, base, len);
        name[len] = '\0';
        return true;
    }();
    static_cast<void>(made);
    return name;
}

std::string AscTime(std::time_t t) {
    // asctime's own form, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", made here: the Windows C
    // library's pads the day with a zero ("Jan 01") where C's form pads it with a blank.
    static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    localtime_s(&local, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n",
                  kDays[unsigned(local.tm_wday) % 7], kMonths[unsigned(local.tm_mon) % 12],
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 1900 + local.tm_year);
    return text;
}

namespace {

unsigned __stdcall ThreadBody(void* context) {
    Thread& thread = *static_cast<Thread*>(context);
    thread.body(thread.arg);
    return 0;
}

}  // namespace

bool StartThread(Thread& thread, void* (*body)(void*), void* arg) {
    thread.body = body;
    thread.arg = arg;
    const uintptr_t made = ::_beginthreadex(nullptr, 0, ThreadBody, &thread, 0, nullptr);
    if (made == 0) return false;
    thread.handle = uint64_t(made);
    return true;
}

void JoinThread(Thread& thread) {
    const HANDLE made = reinterpret_cast<HANDLE>(uintptr_t(thread.handle));
    ::WaitForSingleObject(made, INFINITE);
    ::CloseHandle(made);
    thread.handle = 0;
}

void SetProcessErrorMode() {
    ::SetErrorMode(SEM_NOALIGNMENTFAULTEXCEPT);
}

}  // namespace platform
