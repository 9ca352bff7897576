// What differs between POSIX and Windows in the runtime layer, and the few such things
// that the layers above ask of it (the processors the process may use). Each
// operation has one implementation in platform_posix.cpp and one in platform_win32.cpp;
// CMake builds the one of the target system. No file of the runtime layer but those two
// includes a system header for these operations, and this header includes none.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "runtime/settings_store.h"

namespace platform {

// Paths that the system builds: the separator it puts between names, and the training
// directory when nothing sets one. Paths that a user gives are used as given; on Windows
// "/" separates names there as well as "\".
#if defined(_WIN32)
inline constexpr char kSeparator = '\\';
inline constexpr const char* kSeparators = "/\\";
inline constexpr const char* kDefaultTrainingDirectory = ".\\";
#else
inline constexpr char kSeparator = '/';
inline constexpr const char* kSeparators = "/";
inline constexpr const char* kDefaultTrainingDirectory = "./";
#endif

// Whether text begins at the root (POSIX "/x"; Windows "\x", "/x", "C:\x", "\\server\x").
bool IsAbsolute(const std::string& text);

// Whether path names a pipe of Windows' pipe namespace ("\\.\pipe\NAME" or
// "\\?\pipe\NAME", either slash, "pipe" in any case). Opening one takes a connection
// of the pipe, which may be its only one: what such a path is and its identity are told
// without opening it. Always false on POSIX.
bool IsPipeName(const std::string& path);

// The identity of a file: device and inode on POSIX, volume serial number and file
// index on Windows.
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
};

enum class Probe {
    kFound,    // id filled
    kMissing,  // no file by that name, or a folder on the way is missing
    kFailed,   // anything else: a file where a folder should be, no permission, a loop
};

// The file that path names, links followed.
Probe IdentityOfPath(const std::string& path, FileId& id);
// The folder that path names, links followed; false when it names no folder.
bool IdentityOfFolder(const std::string& path, FileId& id);
// The file that descriptor fd has open; false when fd is not open.
bool IdentityOfOpenFile(int fd, FileId& id);

enum class Link { kNone, kLink, kOther };
// For a path whose file is missing: kNone when nothing at all is there, kLink (target
// filled with the link's text) for a symbolic link, kOther otherwise. Windows follows no
// dangling links and answers kNone.
Link DanglingLink(const std::string& path, std::string& target);

// A file's last name as the file system compares names: itself on POSIX, folded to one
// case on Windows, where names compare without regard to case.
std::string ComparedName(const std::string& name);

// Reads value valueName of settings key keyPath (components separated by "\"): from the
// settings store under $SPCH_REGISTRY on POSIX, from the registry (HKEY_LOCAL_MACHINE,
// the 32-bit view) on Windows. Found fills text; Absent: the key or the value does not
// exist; Failed: it cannot be read, or its text is longer than 260 characters.
StoreOutcome ReadSetting(const char* keyPath, const char* valueName, std::string& text);

// Starts what takes the ending events and calls dispatch with the signal number of each:
// on POSIX SIGINT, SIGTERM and SIGHUP, blocked in this thread and its later threads and
// waited for on a thread of their own; on Windows Ctrl+C (SIGINT), Ctrl+Break
// (SIGBREAK) and the console's close event (SIGHUP's number, 1, which the Windows C
// library does not define), taken on the thread the system starts for each. False when
// that cannot be had; the events then keep their default action.
bool StartEndingEvents(void (*dispatch)(int signal));

// A thread of the system's own, for where std::thread will not do: its failure to start
// ends the process when there are no exceptions, where StartThread says that none can be
// had. The Thread object stays in place until JoinThread has returned.
struct Thread {
    uint64_t handle = 0;
    void* (*body)(void*) = nullptr;
    void* arg = nullptr;
};
bool StartThread(Thread& thread, void* (*body)(void*), void* arg);
void JoinThread(Thread& thread);

// The processors this process may run on (its affinity mask), or 0 when the system does
// not tell.
int UsableProcessors();

// The name the program was started under, without its folder (and on Windows without
// ".exe").
const char* ProgramName();

// Sets what the process does on its own faults before anything else runs: on Windows
// SetErrorMode(SEM_NOALIGNMENTFAULTEXCEPT), as the chain's programs do; nothing on POSIX.
void SetProcessErrorMode();

// The local time of t as asctime gives it: 24 characters and a line feed.
std::string AscTime(std::time_t t);

}  // namespace platform
