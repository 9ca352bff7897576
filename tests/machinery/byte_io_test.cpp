// The buffered reader and writer: items that cross block boundaries, short reads at
// the item that runs out, rewinding, and write failures at the write that fills a block.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "machinery/byte_reader.h"
#include "machinery/byte_writer.h"
#include "runtime/platform_file.h"
#include "test_support.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// A device that takes no byte: every write fails with ENOSPC. Under Wine the Linux one is
// there by its path on drive Z:, and a write to it fails as one to a full disk does.
#if defined(_WIN32)
const char* const kFullDevice = "Z:\\dev\\full";
#else
const char* const kFullDevice = "/dev/full";
#endif

bool FullDeviceHere() {
    const int fd = platform::Open(kFullDevice, platform::kOpenWrite);
    return fd >= 0 && platform::Close(fd) == 0;
}

std::string Pattern(size_t n) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i) bytes[i] = char((i * 131 + i / 256) & 0xFF);
    return bytes;
}

TEST(ByteReader, ItemsAcrossBlocksThenAShortItemFails) {
    TempDir dir;
    const std::string bytes = Pattern(2 * ByteReader::kBufferSize + 6);
    WriteFile(dir / "f", bytes);
    ByteReader in;
    ASSERT_TRUE(in.Open(dir / "f"));
    // Records of 7 bytes do not divide the block size, so some cross a boundary.
    const size_t whole = bytes.size() / 7;
    char record[7];
    for (size_t i = 0; i < whole; ++i) {
        ASSERT_TRUE(in.Read(record, 7)) << i;
        ASSERT_EQ(std::string(record, 7), bytes.substr(i * 7, 7)) << i;
    }
    EXPECT_FALSE(in.Read(record, 7));
}

TEST(ByteReader, LargeReadsAndRewind) {
    TempDir dir;
    const std::string bytes = Pattern(3 * ByteReader::kBufferSize + 100);
    WriteFile(dir / "f", bytes);
    ByteReader in;
    ASSERT_TRUE(in.Open(dir / "f"));
    std::string head(10, '\0'), big(2 * ByteReader::kBufferSize + 50, '\0');
    ASSERT_TRUE(in.Read(head.data(), head.size()));
    ASSERT_TRUE(in.Read(big.data(), big.size()));
    EXPECT_EQ(big, bytes.substr(10, big.size()));
    std::string rest(bytes.size() - 10 - big.size() + 1, '\0');
    EXPECT_FALSE(in.Read(rest.data(), rest.size()));

    in.Rewind();
    int32_t first = 0;
    ASSERT_TRUE(in.ReadInt32(first));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&first), 4), bytes.substr(0, 4));
    // The reads after the rewind go on from its start, block after block, to the end.
    std::string again(bytes.size() - 4, '\0');
    ASSERT_TRUE(in.Read(again.data(), again.size()));
    EXPECT_TRUE(again == bytes.substr(4));
    char more;
    EXPECT_FALSE(in.Read(&more, 1));
    EXPECT_EQ(in.BytesGiven(), bytes.size());
}

// A pipe cannot be positioned, but the rewind of the count header rule comes while its
// start is still in the block read first.
TEST(ByteReader, RewindsAPipeWithinItsFirstBlock) {
#if defined(_WIN32)
    GTEST_SKIP() << "a pipe opened by a path of its descriptor (/proc/self/fd) is POSIX's";
#else
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int32_t words[] = {3, 0, 1, 2};
    ASSERT_EQ(write(fds[1], words, sizeof words), ssize_t(sizeof words));
    close(fds[1]);
    ByteReader in;
    ASSERT_TRUE(in.Open("/proc/self/fd/" + std::to_string(fds[0])));
    close(fds[0]);
    int32_t word = -1;
    ASSERT_TRUE(in.ReadInt32(word));
    EXPECT_EQ(word, 3);
    in.Rewind();
    for (int32_t expected : words) {
        ASSERT_TRUE(in.ReadInt32(word));
        EXPECT_EQ(word, expected);
    }
    EXPECT_FALSE(in.ReadInt32(word));
#endif
}

TEST(ByteWriter, WritesEveryByteAcrossBlocks) {
    TempDir dir;
    const std::string bytes = Pattern(3 * ByteWriter::kBufferSize + 17);
    ByteWriter out;
    ASSERT_TRUE(out.Create(dir / "f"));
    size_t at = 0;
    for (size_t n = 1; at < bytes.size(); n = n % 300 + 1) {
        const size_t take = std::min(n, bytes.size() - at);
        if (n % 2 == 0) {
            ASSERT_TRUE(out.Write(bytes.data() + at, take));
        } else {
            unsigned char* space = out.Reserve(take);
            ASSERT_NE(space, nullptr);
            std::memcpy(space, bytes.data() + at, take);
        }
        at += take;
    }
    // A write larger than a block.
    const std::string large = Pattern(ByteWriter::kBufferSize + 3);
    ASSERT_TRUE(out.Write(large.data(), large.size()));
    ASSERT_TRUE(out.Close());
    EXPECT_TRUE(ReadFile(dir / "f") == bytes + large);
}

TEST(ByteWriter, OnAFullDeviceTheWriteThatOverflowsTheBlockFails) {
    if (!FullDeviceHere()) GTEST_SKIP() << "no full device here";
    ByteWriter out;
    ASSERT_TRUE(out.Create(kFullDevice));
    const std::vector<char> chunk(1000, 'x');
    size_t written = 0;
    while (written + chunk.size() <= ByteWriter::kBufferSize) {
        ASSERT_TRUE(out.Write(chunk.data(), chunk.size()));
        written += chunk.size();
    }
    EXPECT_TRUE(out.Fits(ByteWriter::kBufferSize - written));
    EXPECT_FALSE(out.Write(chunk.data(), chunk.size()));
    EXPECT_TRUE(out.Close());  // nothing left to write

    ByteWriter small;
    ASSERT_TRUE(small.Create(kFullDevice));
    ASSERT_TRUE(small.Write(chunk.data(), 8));
    EXPECT_EQ(small.Reserve(ByteWriter::kBufferSize), nullptr);
    ByteWriter closing;
    ASSERT_TRUE(closing.Create(kFullDevice));
    ASSERT_TRUE(closing.Write(chunk.data(), 8));
    EXPECT_FALSE(closing.Close());
    EXPECT_EQ(closing.Error(), ENOSPC);
}

}  // namespace
