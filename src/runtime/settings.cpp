#include "runtime/settings.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "runtime/platform.h"

namespace {

struct SettingRow {
    const char* name;
    const char* key;
    const char* value;
};

const char kDirectories[] = "SOFTWARE\\Qel\\Kelvarine\\Engine\\Directories";
const char kAudio[] = "SOFTWARE\\Qel\\Kelvarine\\Audio\\General";

// The six directory names first, then the four audio names.
const SettingRow kRows[] = {
    {"SPCH_BIN", kDirectories, "Bin"},       {"SPCH_RO", kDirectories, "Vocabs"},
    {"SPCH_RW", kDirectories, "Users"},      {"SPCH_RUN", kDirectories, "Temp"},
    {"SPCH_TRN", kDirectories, "Train"},     {"SPCH_PATH", kDirectories, "DataPath"},
    {"SPCH_RECORD_ID", kAudio, "InputCard"}, {"SPCH_PLAY_ID", kAudio, "OutputCard"},
    {"SPCH_MICORLINE", kAudio, "MicOrLine"}, {"SPCH_DLAY", kAudio, "SpeechDelay"},
};

// The shared answer of the store: valid until the next lookup. The system manager's
// completion hook looks the training directory up at process exit, after the destructors
// of ordinary globals may have run; so the answer is made on first use in static storage
// and never destroyed, like the run-time services (src/sysmgr/services.cpp).
alignas(std::string) unsigned char answerStorage[sizeof(std::string)];

std::string& StoreAnswer() {
    static std::string* const answer = new (answerStorage) std::string;
    return *answer;
}

}  // namespace

const char* GetSetting(char* name) {
    for (char* p = name; *p != '\0'; ++p) {
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    for (const SettingRow& row : kRows) {
        if (std::strcmp(name, row.name) != 0) continue;
        std::string text;
        switch (platform::ReadSetting(row.key, row.value, text)) {
            case StoreOutcome::Found:
                StoreAnswer() = std::move(text);
                return StoreAnswer().c_str();
            case StoreOutcome::Absent:
                return std::getenv(name);
            case StoreOutcome::Failed:
                return nullptr;
        }
    }
    return std::getenv(name);
}

std::string TrainingDirectory() {
    char name[] = "SPCH_TRN";
    const char* dir = GetSetting(name);
    return dir != nullptr ? dir : platform::kDefaultTrainingDirectory;
}

std::string RunLogPath(const std::string& run) {
    return TrainingDirectory() + platform::kSeparator + run + platform::kSeparator + run + ".log";
}

std::string RunStatusPath(const std::string& run) {
    return TrainingDirectory() + platform::kSeparator + run + ".sta";
}
