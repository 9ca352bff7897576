// The shared test helpers that the runtime tests use, on Windows: a fresh folder, a scoped
// working directory, whole-file reads and writes. (Run, Running and RunAtOnce are not
// here yet.)
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace testsupport
