// The one bounded loader read in steps from one open: a pipe gives, step by step, what a
// regular file of the same bytes gives, and a prots reader that asks for the header and
// then for records reads a pipe once.
#include "model/file_load.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "model/prots_file.h"
#include "model/weights_file.h"
#include "runtime/platform_file.h"
#include "test_support.h"

namespace {

#if !defined(_WIN32)
// Pipes are opened by the path of a descriptor, which Windows does not have.
constexpr bool kPipesByPath = true;

// A pipe that holds bytes (fewer than a pipe holds) and whose writing end is closed:
// /dev/fd/N opens it as a path.
class Pipe {
  public:
    explicit Pipe(const std::string& bytes) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
        ::close(fds[1]);
        fd_ = fds[0];
    }
    ~Pipe() { ::close(fd_); }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    std::string path() const { return "/dev/fd/" + std::to_string(fd_); }

  private:
    int fd_ = -1;
};
#else
constexpr bool kPipesByPath = false;

class Pipe {
  public:
    explicit Pipe(const std::string&) {}
    std::string path() const { return ""; }
};
#endif

std::string Counting(size_t n) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes += char(i);
    return bytes;
}

// Steps up, down (the bytes past the lower limit come back in the next step) and past
// the end, of a file and of a pipe that holds the same 100 bytes.
TEST(FileLoader, StepsOfAPipeGiveWhatTheFileGives) {
    const std::string bytes = Counting(100);
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteFile(dir / "f", bytes));
    const struct {
        uint64_t limit;
        size_t held;
        bool beyond;
    } steps[] = {{8, 8, true}, {3, 3, true}, {50, 50, true}, {100, 100, false}, {200, 100, false}};
    for (const bool piped : {false, true}) {
        if (piped && !kPipesByPath) continue;
        SCOPED_TRACE(piped ? "pipe" : "file");
        const Pipe pipe(bytes);
        FileLoader loader;
        ASSERT_TRUE(loader.Open(piped ? pipe.path() : dir / "f").ok());
        LoadedFile file;
        for (const auto& step : steps) {
            SCOPED_TRACE(step.limit);
            ASSERT_TRUE(loader.Load(step.limit, file).ok());
            EXPECT_EQ(std::string(file.bytes.begin(), file.bytes.end()),
                      bytes.substr(0, step.held));
            EXPECT_EQ(file.beyond, step.beyond);
            // A pipe's size is known once it has ended within the limit.
            EXPECT_EQ(file.sizeKnown, !piped || !step.beyond);
            EXPECT_EQ(file.fileSize, piped ? step.held : 100u);
        }
    }
}

// A prots file from a pipe, read as tamrill-dump reads a range: the header first, then
// the records asked for, from the same read; and whole, strictly, as the file is.
TEST(FileLoader, ProtsHeaderThenRecordsFromOnePipe) {
    if (!kPipesByPath) GTEST_SKIP() << "pipes opened by the path of a descriptor are POSIX's";
    FullSet set;
    set.dims = 2;
    for (int i = 0; i < 5; ++i) {
        set.means.insert(set.means.end(), {float(i), float(i) + 0.5f});
        set.vars.insert(set.vars.end(), {-float(i), -float(i) - 0.5f});
        set.priors.push_back(float(i) / 8);
    }
    const std::string bytes = ProtsBytes(set);
    const Pipe pipe(bytes);
    ProtsFile prots;
    ASSERT_TRUE(ReadProts(pipe.path(), Strictness::kLenient, prots, 0, 0).ok());
    EXPECT_EQ(prots.P, 5);
    EXPECT_EQ(prots.present, 0u);
    const Outcome read = ReadProts(pipe.path(), Strictness::kLenient, prots, 2, 2);
    ASSERT_TRUE(read.ok()) << read.reason;
    EXPECT_EQ(prots.first, 2u);
    EXPECT_EQ(prots.present, 2u);
    EXPECT_TRUE(prots.whole);
    for (uint64_t j = 2; j < 4; ++j) {
        EXPECT_EQ(prots.Mean(j, 1), float(j) + 0.5f);
        EXPECT_EQ(prots.Var(j, 0), -float(j));
        EXPECT_EQ(prots.Prior(j), float(j) / 8);
    }

    const Pipe again(bytes);
    FullSet back;
    ASSERT_TRUE(ReadFullSet(again.path(), back).ok());
    EXPECT_EQ(ProtsBytes(back), bytes);
}

// An allocator of at most 100 elements: a container of it holds no more, as a 32-bit
// process holds no more than it addresses.
template <typename T>
struct Hundred : std::allocator<T> {
    Hundred() = default;
    template <typename U>
    Hundred(const Hundred<U>&) {}
    size_t max_size() const { return 100; }
};
using HundredBytes = std::vector<char, Hundred<char>>;

// A size beyond what a container can hold ends the process as a failed allocation, for
// both ways of sizing: never cut to fit a size_t of 32 bits (2^32 + 5 would be 5 there),
// never an abort of the library.
TEST(SizeTo, ASizeBeyondTheContainerEndsAsAFailedAllocation) {
    for (const uint64_t n : {uint64_t{101}, (uint64_t{1} << 32) + 5}) {
        SCOPED_TRACE(n);
        EXPECT_EXIT(
            {
                EndOnFailedAllocation("model_tests");
                HundredBytes held;
                SizeTo(held, n);
                std::fprintf(stderr, "sized to %zu\n", held.size());
                std::exit(0);
            },
            testing::ExitedWithCode(1), "^model_tests: out of memory\n$");
        EXPECT_EXIT(
            {
                EndOnFailedAllocation("model_tests");
                HundredBytes held;
                ReserveFor(held, n);
                std::fprintf(stderr, "room for %zu\n", held.capacity());
                std::exit(0);
            },
            testing::ExitedWithCode(1), "^model_tests: out of memory\n$");
    }
    HundredBytes held;
    SizeTo(held, 100);
    EXPECT_EQ(held.size(), 100u);
}

// A regular file larger than a 32-bit process addresses (sparse: 4 GiB and 16 bytes) is
// never read as the 17 bytes its size would be cut to: reading it all ends as a failed
// allocation, and so does a weights file too large for its weights.
TEST(FileLoader, AFileBeyondTheAddressSpaceEndsAsAFailedAllocation) {
    if (sizeof(size_t) > 4) GTEST_SKIP() << "a 64-bit process addresses any file";
    testsupport::TempDir dir;
    const std::string path = dir / "large";
    const int fd = platform::Open(path, platform::kOpenWrite | platform::kOpenCreate);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(platform::Truncate(fd, (int64_t{1} << 32) + 16), 0);
    ASSERT_EQ(platform::Close(fd), 0);
    EXPECT_EXIT(
        {
            EndOnFailedAllocation("model_tests");
            LoadedFile file;
            const Outcome loaded = LoadFile(path, UINT64_MAX, file);
            std::fprintf(stderr, "%s: %llu bytes\n", loaded.reason.c_str(),
                         static_cast<unsigned long long>(file.size()));
            std::exit(0);
        },
        testing::ExitedWithCode(1), "^model_tests: out of memory\n$");
    EXPECT_EXIT(
        {
            EndOnFailedAllocation("model_tests");
            std::vector<double> weights;
            const Outcome read = ReadWeights(path, INT32_MAX, weights);
            std::fprintf(stderr, "%s: %zu weights\n", read.reason.c_str(), weights.size());
            std::exit(0);
        },
        testing::ExitedWithCode(1), "^model_tests: out of memory\n$");
}

}  // namespace
