// Scrambled stanza files: detection, the descrambler's generator and reseeding, and a
// round trip through the tests' own scrambler.
#include "stanza/scramble.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "stanza/stanza.h"
#include "support.h"

namespace {

using stanza_test::Entry;
using stanza_test::LogCapture;
using stanza_test::Scramble;
using stanza_test::Writeall;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

unsigned Step(std::uint32_t& x) {
    x = x * 1103515245u + 12345u;
    return (x >> 16) & 0x7FFFu;
}

TEST(StanzaScramble, DetectionByTheFirstByte) {
    TempDir dir;
    EXPECT_EQ(isplain((dir / "missing").c_str()), 1);
    WriteFile(dir / "empty", "");
    EXPECT_EQ(isplain((dir / "empty").c_str()), 1);
    WriteFile(dir / "7f", "\x7f\xff");
    EXPECT_EQ(isplain((dir / "7f").c_str()), 1);
    WriteFile(dir / "80", "\x80");
    EXPECT_EQ(isplain((dir / "80").c_str()), 0);
}

TEST(StanzaScramble, FirstByteAlwaysDescramblesBelow128) {
    TempDir dir;
    WriteFile(dir / "f", "\x80");
    for (int b = 128; b < 256; ++b) {
        isplain((dir / "f").c_str());
        EXPECT_LT(descramble(b), 128) << b;
    }
}

TEST(StanzaScramble, PlainFirstByteSwitchesToPassthrough) {
    TempDir dir;
    WriteFile(dir / "f", "A");
    isplain((dir / "f").c_str());
    EXPECT_EQ(descramble('A'), 'A');
    for (int b : {0, 0x80, 0xFF, 0x41}) EXPECT_EQ(descramble(b), b);
}

// With the second byte 0 the generator is reseeded there with 0, and next at the fifth
// byte with that byte's value; a reseed takes effect from the following byte.
TEST(StanzaScramble, ReseedSchedule) {
    TempDir dir;
    WriteFile(dir / "f", "\x80");
    isplain((dir / "f").c_str());
    const int first = 0xC3;
    std::uint32_t x = STANZA_SCRAMBLE_SEED;
    unsigned out;
    do {
        out = Step(x) ^ first;
    } while (out & 0x80u);
    EXPECT_EQ(descramble(first), static_cast<int>(out & 0xFF));

    EXPECT_EQ(descramble(0), static_cast<int>(Step(x) & 0xFF));  // reseeds with 0
    std::uint32_t y = 0;
    EXPECT_EQ(descramble(0x11), static_cast<int>((Step(y) ^ 0x11) & 0xFF));
    EXPECT_EQ(descramble(0x22), static_cast<int>((Step(y) ^ 0x22) & 0xFF));
    EXPECT_EQ(descramble(0x33), static_cast<int>((Step(y) ^ 0x33) & 0xFF));  // reseeds
    std::uint32_t z = 0x33;
    EXPECT_EQ(descramble(0x44), static_cast<int>((Step(z) ^ 0x44) & 0xFF));
    EXPECT_EQ(descramble(0x55), static_cast<int>((Step(z) ^ 0x55) & 0xFF));
}

TEST(StanzaScramble, ScrambledFileOpensReadOnlyWithItsText) {
    LogCapture log;
    TempDir dir;
    const std::string text =
        "# speaker defaults\r\nSpeaker:\r\n  Train Dir = /data/train\r\nid=\xe9t\xe9\r\n\r\n"
        "Script:\nname = s1";
    const std::string path = dir / "f.stz";
    WriteFile(path, Scramble(text));
    Stanza s;
    ASSERT_EQ(s.open(path.c_str(), 0), 0);
    EXPECT_EQ(s.plain, 0u);
    // Byte for byte: carriage returns stay and count as blanks; values keep them.
    EXPECT_EQ(s.length, text.size() + 1);
    EXPECT_STREQ(s.Get("Speaker", "Train Dir"), "/data/train\r");
    EXPECT_STREQ(s.Get("Speaker", "id"), "\xe9t\xe9\r");
    EXPECT_STREQ(s.Get("Script", "name"), "s1");
    const std::string out = dir / "out";
    ASSERT_NO_FATAL_FAILURE(Writeall(s, out));
    // The blank line that ends a stanza is not held: one line feed stands for it.
    EXPECT_EQ(ReadFile(out),
              "# speaker defaults\r\nSpeaker:\r\n  Train Dir = /data/train\r\nid=\xe9t\xe9\r\n\n"
              "Script:\nname = s1\n");
    EXPECT_EQ(log.Text(), "");
}

TEST(StanzaScramble, ScrambledFileIsNeverWritable) {
    LogCapture log;
    TempDir dir;
    const std::string path = dir / "f.stz";
    const std::string bytes = Scramble("A:\nx=1\n");
    WriteFile(path, bytes);
    for (int mode : {1, 2, 258}) {
        Stanza s;
        EXPECT_EQ(s.open(path.c_str(), mode), -44);
        EXPECT_EQ(log.Take(), Entry("ERROR: Stanza::open cannot write encrypted file " + path));
        EXPECT_EQ(s.plain, 1u);
    }
    EXPECT_EQ(ReadFile(path), bytes);
}

}  // namespace
