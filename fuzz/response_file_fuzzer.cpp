// The response file reader on arbitrary bytes, against the plain statement of its
// format: a carriage return directly before a line feed is dropped, the text is cut
// into pieces of at most 254 characters that end at a line feed, each piece is one
// argument without its line feed, and argument 0 is the program name.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "argmgr/argmgr.h"
#include "fuzz_support.h"

using fuzzsupport::Check;

namespace {

std::vector<std::string> ExpectedArguments(const std::string& bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        text += bytes[i];
    }
    std::vector<std::string> args = {"prog"};
    size_t at = 0;
    while (at < text.size()) {
        size_t n = 0;
        while (n < 254 && at + n < text.size()) {
            if (text[at + n++] == '\n') break;
        }
        std::string piece = text.substr(at, n);
        at += n;
        if (!piece.empty() && piece.back() == '\n') piece.pop_back();
        // An argument is a C string: it ends at its first NUL.
        args.push_back(piece.substr(0, piece.find('\0')));
    }
    return args;
}

void CheckRead(ArgMgr& mgr, const std::string& path, const std::vector<std::string>& want) {
    char program[] = "prog";
    char* initial[] = {program, nullptr};
    int argc = 1;
    char** argv = initial;
    Check(mgr.ReadResponseFile(argc, argv, path.c_str()) == 0, "response file not read");
    Check(argc == int(want.size()), "argument count",
          std::to_string(argc) + " != " + std::to_string(want.size()));
    for (int i = 0; i < argc; ++i) {
        Check(argv[i] != nullptr && want[size_t(i)] == argv[i], "argument differs",
              std::to_string(i) + ": " + want[size_t(i)]);
    }
    Check(argv[argc] == nullptr, "vector not ended by a null entry");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = fuzzsupport::Scratch("response.rsp");
    fuzzsupport::WriteBytes(path, bytes);
    const std::vector<std::string> want = ExpectedArguments(bytes);

    ArgMgr mgr;
    CheckRead(mgr, path, want);
    // A second read replaces the first vector.
    CheckRead(mgr, path, want);

    // A file that is not there leaves the vector in use alone.
    char program[] = "prog";
    char* initial[] = {program, nullptr};
    int argc = 1;
    char** argv = initial;
    Check(mgr.ReadResponseFile(argc, argv, fuzzsupport::Scratch("missing").c_str()) == 5,
          "missing file not refused with 5");
    Check(argc == 1 && argv == initial, "refused read changed the vector");
    return 0;
}
