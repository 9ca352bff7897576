/*
 * Carries out the work behind the stanza tests' helpers. LogCapture swaps the GlobalLog pointer
 * for its own logger and puts the old one back when it ends, so nested captures must end in
 * reverse order. Scramble steps the same generator as the descrambler under test, so the two have
 * to agree on seed, constants and reseeding.
 */
#include "support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "runtime/platform_file.h"
#include "stanza/scramble.h"

namespace stanza_test {

std::string Listing(const std::string& dir) {
    std::vector<std::string> names;
    if (platform::ListFolder(dir, names) != 0) names.clear();
    std::sort(names.begin(), names.end());
    std::string text;
    for (const auto& name : names) text += name + "\n";
    return text;
}

void SetReadOnly(const std::string& path, bool readOnly) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Read-only replaces the whole permission set; the way back adds write for the owner alone.
    if (readOnly) {
        fs::permissions(
            path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read, error);
    } else {
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, error);
    }
    EXPECT_FALSE(error) << path << ": " << error.message();
}

LogCapture::LogCapture() : previous_(GlobalLog) {
    log_.Open((dir_ / "test.log").c_str(), "a");
    GlobalLog = &log_;
}

// The pointer is restored before the members are destroyed, so GlobalLog is not left on a dead
// logger.
LogCapture::~LogCapture() {
    GlobalLog = previous_;
}

std::string LogCapture::Text() {
    log_.Flush();
    return testsupport::AsLinuxText(testsupport::ReadFile(dir_ / "test.log"));
}

std::string LogCapture::Take() {
    std::string all = Text();
    // substr throws when the start lies past the end, so the start is capped at the log's size.
    std::string fresh = all.substr(std::min(taken_, all.size()));
    taken_ = all.size();
    return fresh;
}

void Writeall(Stanza& s, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    EXPECT_EQ(s.writeall(f), 0);
    std::fclose(f);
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
        // The reseed uses the scrambled byte and acts from the next one. With b = 0 at the second
        // byte, countdown is 2, the third and fourth bytes bring it to 0, and the fifth reseeds.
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
