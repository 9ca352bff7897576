// The stanza command's --help and --version: on standard output, exit 0, no file opened.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(StanzaCommandHelp, HelpAndVersionGoToStandardOutput) {
    testsupport::TempDir dir;
    testsupport::RunResult r = testsupport::Run({STANZA_COMMAND, "--help"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: stanza [-m MODE] get FILE STANZA TAG\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("e.g. stanza get "), std::string::npos);
    EXPECT_EQ(r.err, "");
    r = testsupport::Run({STANZA_COMMAND, "--version"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("stanza ", 0), 0u) << r.out;
    // Anything more is a wrong call.
    r = testsupport::Run({STANZA_COMMAND, "--help", "cat", "f"}, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}

}  // namespace
