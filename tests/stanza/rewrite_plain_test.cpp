// A plain file stays plain through a rewrite, also when its first stanza name begins
// with a byte of 128 or more (which, as a file's first byte, marks a scrambled file).
#include <gtest/gtest.h>

#include "support.h"

namespace stanza_test {
namespace {

class RewritePlainTest : public OpenStanzaTest {};

TEST_F(RewritePlainTest, FirstNameWithHighByteAfterDroppedBlankLines) {
    // The blank line before the name is dropped by the rewrite; the name's first byte
    // would then be the file's.
    Open(
        "\n\xC3\x9C"
        "ber:\n\tx = 1\n\nnext:\n\ty = 2\n",
        2);
    ASSERT_EQ(s.Set("\xC3\x9C"
                    "ber",
                    "x", "22"),
              0);
    ASSERT_EQ(s.close(), 0);
    EXPECT_EQ(testsupport::ReadFile(Path()), OnDisk("\n\xC3\x9C"
                                                    "ber:\n\tx = 22\n\nnext:\n\ty = 2\n"));

    Stanza again;
    ASSERT_EQ(again.open(Path().c_str(), 2), 0);
    EXPECT_EQ(again.plain, 1u);
    ASSERT_NE(again.Get("\xC3\x9C"
                        "ber",
                        "x"),
              nullptr);
    EXPECT_STREQ(again.Get("\xC3\x9C"
                           "ber",
                           "x"),
                 "22");
    EXPECT_STREQ(again.Get("next", "y"), "2");
}

TEST_F(RewritePlainTest, OtherFirstBytesAreWrittenAsBefore) {
    Open("\n\nname:\n\tx = 1\n", 2);
    ASSERT_EQ(s.Set("name", "x", "2"), 0);
    ASSERT_EQ(s.close(), 0);
    EXPECT_EQ(testsupport::ReadFile(Path()), OnDisk("name:\n\tx = 2\n"));
}

}  // namespace
}  // namespace stanza_test
