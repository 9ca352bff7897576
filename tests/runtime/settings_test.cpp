/*
 * Checks GetSetting against a directory tree that takes the registry's place: a key is a
 * directory, a value is a file in it, and the file's bytes are the text. The fixture names the
 * tree in SPCH_REGISTRY and gives SPCH_TRN an environment value, so each answer shows which source
 * it came from. The tests tell three outcomes apart: the store's text, the environment's text when
 * the key or value is missing, and no answer when the store cannot be read properly. Environment
 * variables belong to the whole process, so what a test sets has to be unset again.
 */
#include "runtime/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

#if defined(_WIN32)
// The overwrite flag is ignored: _putenv_s replaces an existing value, which is what the calls
// here ask for with 1.
int setenv(const char* name, const char* value, int) {
    return _putenv_s(name, value);
}
// On Windows an empty value removes the variable.
int unsetenv(const char* name) {
    return _putenv_s(name, "");
}
#endif

const char kDirKey[] = "SOFTWARE/Qel/Kelvarine/Engine/Directories";

class GetSettingTest : public testing::Test {
  protected:
    void SetUp() override {
#if defined(_WIN32)
        // A skip in SetUp keeps the test's body from running; TearDown still runs, and unsetting
        // variables that were not set does no harm.
        GTEST_SKIP() << "the settings store stands in for the registry on POSIX only; "
                        "on Windows the registry answers (RegistrySetting)";
#endif
        setenv("SPCH_REGISTRY", store_.path().c_str(), 1);
        setenv("SPCH_TRN", "/from/environment", 1);
    }
    void TearDown() override {
        unsetenv("SPCH_REGISTRY");
        unsetenv("SPCH_TRN");
    }
    void MakeKey() {
        std::filesystem::create_directories(store_ / kDirKey);
    }
    void SetTrain(const std::string& fileBytes) {
        // The directory has to exist before a file can be written in it. Making it again is no
        // error, so a test may call SetTrain several times to replace the value.
        MakeKey();
        WriteFile(store_ / kDirKey + "/Train", fileBytes);
    }
    // Looks up a copy of name; returns the answer or "<none>".
    static std::string Lookup(const char* name) {
        // The lookup changes the name's letters in place, hence the copy.
        std::string copy = name;
        const char* answer = GetSetting(copy.data());
        return answer != nullptr ? answer : "<none>";
    }

    TempDir store_;
};

TEST_F(GetSettingTest, StoreValueAnswersBeforeTheEnvironment) {
    SetTrain("/data/train\n");  // one final line feed is not part of the text
    EXPECT_EQ(Lookup("SPCH_TRN"), "/data/train");
}

TEST_F(GetSettingTest, MissingKeyOrValueLetsTheEnvironmentAnswer) {
    EXPECT_EQ(Lookup("SPCH_TRN"), "/from/environment");  // no key at all
    MakeKey();
    EXPECT_EQ(Lookup("SPCH_TRN"), "/from/environment");  // key without the value
    unsetenv("SPCH_TRN");
    EXPECT_EQ(Lookup("SPCH_TRN"), "<none>");
    unsetenv("SPCH_REGISTRY");  // no store
    // SetUp's variable was removed above, so a new text shows that the lookup goes straight to the
    // environment when no store is named.
    setenv("SPCH_TRN", "/env", 1);
    EXPECT_EQ(Lookup("SPCH_TRN"), "/env");
}

TEST_F(GetSettingTest, StoreFailuresGiveNoAnswerEvenWithTheEnvironmentSet) {
    // The key path ends in a file where a directory should be.
    std::filesystem::create_directories(store_ / "SOFTWARE/Qel/Kelvarine/Engine");
    // Unlike a missing key, a key that cannot be opened must not fall through to the environment,
    // or a broken store would pass unnoticed.
    WriteFile(store_ / kDirKey, "not a key");
    EXPECT_EQ(Lookup("SPCH_TRN"), "<none>");
    // The file must go first, since a directory of the same name cannot be made while it is there.
    std::filesystem::remove(store_ / kDirKey);
    // The value is a directory, not a file.
    std::filesystem::create_directories(store_ / kDirKey + "/Train");
    EXPECT_EQ(Lookup("SPCH_TRN"), "<none>");
}

TEST_F(GetSettingTest, ValueOf260CharactersIsWholeAnd261Fails) {
    // The file holds 261 bytes, but the final line feed is dropped before the length counts, which
    // leaves 260.
    SetTrain(std::string(260, 'a') + "\n");
    EXPECT_EQ(Lookup("SPCH_TRN"), std::string(260, 'a'));
    SetTrain(std::string(261, 'a'));
    EXPECT_EQ(Lookup("SPCH_TRN"), "<none>");
    // 406 bytes in the file, far over the limit, but the text before the NUL has five, and that is
    // the length that matters.
    SetTrain(std::string("short") + '\0' + std::string(400, 'z'));  // text ends at a NUL
    EXPECT_EQ(Lookup("SPCH_TRN"), "short");
}

TEST_F(GetSettingTest, NameIsUpperCasedInTheCallersText) {
    SetTrain("/store");
    char name[] = "spch_trn";
    const char* answer = GetSetting(name);
    EXPECT_STREQ(name, "SPCH_TRN");
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, "/store");
}

TEST_F(GetSettingTest, NamesOutsideTheTableComeFromTheEnvironment) {
    SetTrain("/store");
    setenv("SPCH_TRN ", "/blank", 1);
    EXPECT_EQ(Lookup("spch_trn "), "/blank");  // a trailing blank is another name
    unsetenv("SPCH_TRN ");
    // The store has a value called OTHER, and the lookup still takes the environment's text: just
    // the names in the table lead to the store.
    WriteFile(store_ / kDirKey + "/OTHER", "x");
    setenv("OTHER", "/other", 1);
    EXPECT_EQ(Lookup("other"), "/other");
    unsetenv("OTHER");
    EXPECT_EQ(Lookup(""), "<none>");
}

TEST_F(GetSettingTest, AudioNamesUseTheAudioKey) {
    std::filesystem::create_directories(store_ / "SOFTWARE/Qel/Kelvarine/Audio/General");
    WriteFile(store_ / "SOFTWARE/Qel/Kelvarine/Audio/General/SpeechDelay", "250");
    EXPECT_EQ(Lookup("SPCH_DLAY"), "250");
}

}  // namespace
