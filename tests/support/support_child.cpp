// The child that the tests of Run, Running and RunAtOnce start. Its first argument says
// what it does; what it writes has no line feed (but for "lines"), so that a text-mode
// stream writes the same bytes on every system.
//   args           each further argument, as hex, each followed by ";"
//   environment    each entry of its environment, as hex, each followed by ";"
//   exit N         ends with status N
//   streams        "to out" on standard output, "to err" on standard error, status 3
//   lines          two lines on standard output and one on standard error
//   flood N        N bytes on each of standard output and error, in turns of 4 KiB
//   input          the bytes of its standard input, counted
//   here           makes the file "here" in its working directory
//   wait           takes the ending events, makes "ready", waits a minute; an event
//                  writes "signal N" and ends with 128 + N
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
extern char** environ;
#endif

namespace {

void PutHex(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        std::printf("%02x", static_cast<unsigned>(static_cast<unsigned char>(*c)));
    }
    std::printf(";");
}

void PutEnvironment() {
#if defined(_WIN32)
    // The block itself, not the C run-time's copy of it, which leaves some entries out.
    char* block = ::GetEnvironmentStringsA();
    for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) PutHex(entry);
    ::FreeEnvironmentStringsA(block);
#else
    for (char** entry = environ; *entry != nullptr; ++entry) PutHex(*entry);
#endif
}

void Flood(long bytes) {
    const std::string out(4096, 'o');
    const std::string err(4096, 'e');
    for (long done = 0; done < bytes; done += 4096) {
        const size_t n = static_cast<size_t>(bytes - done < 4096 ? bytes - done : 4096);
        std::fwrite(out.data(), 1, n, stdout);
        std::fflush(stdout);
        std::fwrite(err.data(), 1, n, stderr);
        std::fflush(stderr);
    }
}

void EndOn(int signal) {
    std::printf("signal %d", signal);
    std::fflush(stdout);
    std::_Exit(128 + signal);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "args") {
        for (int i = 2; i < argc; ++i) PutHex(argv[i]);
    } else if (what == "environment") {
        PutEnvironment();
    } else if (what == "exit" && argc > 2) {
        return std::atoi(argv[2]);
    } else if (what == "streams") {
        std::fputs("to out", stdout);
        std::fputs("to err", stderr);
        return 3;
    } else if (what == "lines") {
        std::fputs("one\ntwo\n", stdout);
        std::fputs("err\n", stderr);
    } else if (what == "flood" && argc > 2) {
        Flood(std::atol(argv[2]));
    } else if (what == "input") {
        long n = 0;
        while (std::getchar() != EOF) ++n;
        std::printf("%ld", n);
    } else if (what == "here") {
        std::FILE* file = std::fopen("here", "w");
        if (file == nullptr) return 1;
        std::fclose(file);
    } else if (what == "wait") {
        if (!platform::StartEndingEvents(EndOn)) return 2;
        std::FILE* file = std::fopen("ready", "w");
        if (file == nullptr) return 1;
        std::fclose(file);
        std::this_thread::sleep_for(std::chrono::seconds(60));
    } else {
        return 100;
    }
    return 0;
}
