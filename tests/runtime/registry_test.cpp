// The settings lookup on Windows: the registry's answer, or the environment's when the key
// or the value is missing, or no answer when the value cannot be read whole.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <string>

#include "runtime/settings.h"

namespace {

const char kProduct[] = "SOFTWARE\\Qel\\Kelvarine";
const char kDirectories[] = "SOFTWARE\\Qel\\Kelvarine\\Engine\\Directories";
const char kAudio[] = "SOFTWARE\\Qel\\Kelvarine\\Audio\\General";

// The view the lookup reads, from the 32-bit and the 64-bit programs alike.
constexpr REGSAM kView = KEY_WOW64_32KEY;

// An empty value makes _putenv_s delete the variable, so SetEnv(name, "") is how these tests take
// a name out of the environment.
void SetEnv(const char* name, const char* value) {
    _putenv_s(name, value);
}

// Each test starts with no product key in the view the lookup reads and with an environment answer
// for SPCH_TRN. A test that expects "/from/environment" therefore shows that the registry had
// nothing to say, and one that expects other text shows that the registry came first.
class RegistrySetting : public testing::Test {
  protected:
    void SetUp() override {
        RemoveProduct(kView);
        SetEnv("SPCH_TRN", "/from/environment");
    }
    void TearDown() override {
        RemoveProduct(kView);
        // One test writes to the 64-bit view as well, so both views are emptied here; what stayed
        // behind would outlive the process, because the registry is persistent.
        RemoveProduct(KEY_WOW64_64KEY);
        SetEnv("SPCH_TRN", "");
    }
    // Opens the parent key and deletes the product's key below it with everything it holds. The
    // parent itself stays. A parent that cannot be opened ends the call quietly, and the result of
    // the deletion is ignored, so the call also serves when there is nothing to delete.
    static void RemoveProduct(REGSAM view) {
        HKEY software = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Qel", 0, KEY_ALL_ACCESS | view,
                          &software) != ERROR_SUCCESS) {
            return;
        }
        RegDeleteTreeA(software, "Kelvarine");
        RegCloseKey(software);
    }
    // RegCreateKeyExA makes the missing keys along the path and opens the last one if it exists
    // already, so no order of calls is needed. A failed ASSERT_EQ leaves this helper but not the
    // test that called it.
    static void MakeKey(const char* path, REGSAM view = kView) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS | view,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS)
            << path;
        RegCloseKey(key);
    }
    // A string value, stored with its NUL as RegSetValueExA stores REG_SZ.
    static void SetValue(const char* path, const char* name, const std::string& text,
                         REGSAM view = kView) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS | view,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS)
            << path;
        // The size counts the closing NUL: "250" is stored as four bytes and an empty text as one.
        EXPECT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 DWORD(text.size() + 1)),
                  ERROR_SUCCESS)
            << name;
        RegCloseKey(key);
    }
    static std::string Lookup(const char* name) {
        std::string copy = name;
        const char* answer = GetSetting(copy.data());
        return answer != nullptr ? answer : "<none>";
    }
};

TEST_F(RegistrySetting, TheThreeOutcomes) {
    struct Case {
        const char* what;
        bool key;           // the key is made
        const char* value;  // the value Train, or null for none
        const char* answer;
    };
    // The two sides of the length limit: 260 characters still fit, one more does not. Both strings
    // must outlive the table below, which holds pointers into them.
    const std::string longest(260, 'a'), tooLong(261, 'a');
    const Case cases[] = {
        {"a value answers before the environment", true, "C:\\data\\train", "C:\\data\\train"},
        {"an empty value is an answer", true, "", ""},
        {"a missing key lets the environment answer", false, nullptr, "/from/environment"},
        {"a missing value lets the environment answer", true, nullptr, "/from/environment"},
        {"260 characters are answered whole", true, longest.c_str(), longest.c_str()},
        {"261 characters give no answer", true, tooLong.c_str(), "<none>"},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty product key, or the value of the case before would answer
        // for it.
        RemoveProduct(kView);
        if (c.key) MakeKey(kDirectories);
        // SetValue makes the key too, so the key flag decides the outcome just where value is
        // null.
        if (c.value != nullptr) SetValue(kDirectories, "Train", c.value);
        EXPECT_EQ(Lookup("SPCH_TRN"), c.answer) << c.what;
    }
    SetEnv("SPCH_TRN", "");
    RemoveProduct(kView);
    EXPECT_EQ(Lookup("SPCH_TRN"), "<none>") << "neither the registry nor the environment";
}

TEST_F(RegistrySetting, AValueThatIsNotTextIsReadAsItsBytes) {
    // The lookup asks for no type: a number's four bytes end at their first NUL.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kDirectories, 0, nullptr, 0,
                              KEY_ALL_ACCESS | kView, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD number = 0x00434241;  // "ABC" and a NUL, little-endian
    // Four bytes are stored, 41 42 43 00 in hexadecimal, and the last of them serves as the NUL
    // that ends the text.
    ASSERT_EQ(RegSetValueExA(key, "Train", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                             sizeof number),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(Lookup("SPCH_TRN"), "ABC");
}

TEST_F(RegistrySetting, NamesAreUpperCasedAndAudioNamesUseTheAudioKey) {
    SetValue(kDirectories, "Train", "D:\\train");
    SetValue(kAudio, "SpeechDelay", "250");
    // An array and not a literal, because the call writes the upper-cased name back into it.
    char name[] = "spch_trn";
    const char* answer = GetSetting(name);
    EXPECT_STREQ(name, "SPCH_TRN");
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, "D:\\train");
    EXPECT_EQ(Lookup("SPCH_DLAY"), "250");
    // A value of the key that no setting names is never read.
    SetValue(kDirectories, "OTHER", "from the registry");
    // The registry holds a value with the very name asked for, yet the environment's text is
    // expected, under the upper-cased name.
    SetEnv("OTHER", "/other");
    EXPECT_EQ(Lookup("other"), "/other");
    SetEnv("OTHER", "");
}

TEST_F(RegistrySetting, TheRunsFilesAreUnderTheTrainingDirectoryWithBackslashes) {
    SetEnv("SPCH_TRN", "");
    // With neither a registry value nor the variable, the answer is the current directory, written
    // with its backslash.
    EXPECT_EQ(TrainingDirectory(), ".\\");
    // The paths add a backslash of their own, whatever the directory ends in: ".\" gives two in a
    // row here, while "C:\trn" below gives one.
    EXPECT_EQ(RunLogPath("R"), ".\\\\R\\R.log");
    EXPECT_EQ(RunStatusPath("R"), ".\\\\R.sta");
    SetValue(kDirectories, "Train", "C:\\trn");
    EXPECT_EQ(RunLogPath("R"), "C:\\trn\\R\\R.log");
    EXPECT_EQ(RunStatusPath("R"), "C:\\trn\\R.sta");
}

#if defined(_WIN64)
TEST_F(RegistrySetting, TheSixtyFourBitProgramReadsTheThirtyTwoBitView) {
    // The value exists in the 64-bit view alone, so the environment has to answer; once the same
    // name is set in the 32-bit view, that text wins.
    SetValue(kDirectories, "Train", "C:\\64-bit view", KEY_WOW64_64KEY);
    EXPECT_EQ(Lookup("SPCH_TRN"), "/from/environment") << "the 64-bit view is not read";
    SetValue(kDirectories, "Train", "C:\\32-bit view");
    EXPECT_EQ(Lookup("SPCH_TRN"), "C:\\32-bit view");
}
#endif

}  // namespace
