#include "support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "stanza/scramble.h"

namespace stanza_test {

namespace {

void RemoveTree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* dir = ::opendir(path.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") RemoveTree(path + "/" + name);
            }
            ::closedir(dir);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/stanza-test.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data())) path_ = name.data();
}

TempDir::~TempDir() {
    if (!path_.empty()) RemoveTree(path_);
}

std::string TempDir::Listing() const {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(path_.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (const auto& name : names) text += name + "\n";
    return text;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string ReadFile(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return text;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
    return text;
}

bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

LogCapture::LogCapture() : previous_(GlobalLog) {
    log_.Open(dir_.File("test.log").c_str(), "a");
    GlobalLog = &log_;
}

LogCapture::~LogCapture() {
    GlobalLog = previous_;
}

std::string LogCapture::Text() {
    log_.Flush();
    return ReadFile(dir_.File("test.log"));
}

std::string LogCapture::Take() {
    std::string all = Text();
    std::string fresh = all.substr(std::min(taken_, all.size()));
    taken_ = all.size();
    return fresh;
}

std::string Scramble(const std::string& text) {
    std::string out;
    if (text.empty()) return out;
    // The descrambler stops at the first generator output with bit 7 set; the first
    // byte is chosen so that the output turns it into the text's first byte.
    std::uint32_t x = STANZA_SCRAMBLE_SEED;
    unsigned output;
    do {
        x = x * 1103515245u + 12345u;
        output = (x >> 16) & 0x7FFFu;
    } while (!(output & 0x80u));
    out += static_cast<char>((output ^ static_cast<unsigned char>(text[0])) & 0xFFu);
    std::uint32_t state = x;
    std::int32_t countdown = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        state = state * 1103515245u + 12345u;
        unsigned b = (((state >> 16) & 0x7FFFu) ^ static_cast<unsigned char>(text[i])) & 0xFFu;
        out += static_cast<char>(b);
        if (countdown == 0) {
            state = b;
            countdown = static_cast<std::int32_t>(b) + 2;
        } else {
            --countdown;
        }
    }
    return out;
}

}  // namespace stanza_test
