/*
 * Turns the tool's command line into loaded input files and words whatever is wrong with them.
 * Resolve() must run first: it fills the list of files that Read() and the lookup by letter walk
 * through. Read() then loads the ranks control header before the rest, because its counts decide
 * how many bytes each other file needs. The text functions come last and only compare what those
 * two steps left behind, giving an empty result where there is nothing to tell.
 */
#include "input_set.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "argmgr/argmgr.h"
#include "model/set_files.h"
#include "runtime/file_identity.h"
#include "runtime/logmgr.h"
#include "runtime/platform_file.h"
#include "runtime/settings.h"

namespace {

// These names head the lines and warnings of info, which pads them to 19 columns, the length of
// "level 3 priors file"; a longer one would push its columns out of line.
const char* KindOf(char letter) {
    switch (letter) {
        case 'p':
            return "level 3 priors file";
        case 'i':
            return "level 3 index file";
        case 'a':
            return "level 3 map";
        case 'b':
            return "level 4 map";
        case 'q':
            return "QPR map";
        case 'm':
            return "band means file";
        case 'v':
            return "band variance file";
        case 'c':
            return "ranks control file";
    }
    return "input";
}

}  // namespace

// Compares the value alone, so an option explicitly set to that text counts as given nowhere too.
bool InputFile::GivenNowhere() const {
    return path == kNotAvailable;
}

void InputSet::Resolve(const Args& args, const char* program, bool quiet) {
    // texts owns the characters that argv points into. It must be complete before the pointers are
    // taken, as growing it could move the strings, and must outlive the parsing.
    std::vector<std::string> texts(1, program);
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    // Ends the array as main's argv ends; the count given to Parse leaves it out.
    argv.push_back(nullptr);

    // The stanza library's entries and the argument manager's severe entries go to
    // standard error alone: a check leaves no file behind.
    LogMgr log;
    log.UseStandardError();
    log.KeepSevereEntriesHere();
    // GlobalLog points at a local object from here on, so the old pointer has to be back before
    // this function returns.
    LogMgr* const before = GlobalLog;
    GlobalLog = &log;
    // Standard output is standard error while the options are resolved, when asked.
    std::fflush(stdout);
    // The flush before this sends out what the caller had already printed, which would otherwise
    // follow the descriptor to standard error. savedOut stays -1 when not quiet, and a failed
    // duplication leaves standard output where it was.
    const int savedOut = quiet ? platform::Duplicate(1) : -1;
    if (savedOut >= 0) platform::DuplicateOnto(2, 1);
    {
        ArgMgr manager;
        for (const ToolOption& option : kToolOptions) manager.Declare(option.flag, option.tag);
        manager.Parse(int(texts.size()), argv.data());
        // What the argument manager printed may still be in the stdio buffer. It has to leave
        // while descriptor 1 is standard error, or it would appear on standard output after the
        // restore.
        std::fflush(stdout);
        if (savedOut >= 0) {
            platform::DuplicateOnto(savedOut, 1);
            platform::Close(savedOut);
        }
        // The size is fixed and n counts up to it, so kToolOptions must mark no more than eight
        // options as inputs.
        files_ = std::vector<InputFile>(8);
        outputs_.clear();
        size_t n = 0;
        for (const ToolOption& option : kToolOptions) {
            const char flag = option.flag[1];
            // The outputs are picked by letter, apart from the input mark tested below.
            if (flag == 'O' || flag == 'M' || flag == 'P') {
                outputs_.push_back({&option, manager.GetValue(option.flag), ""});
            }
            if (!option.input) continue;
            InputFile& file = files_[n++];
            file.option = &option;
            file.kind = KindOf(option.flag[1]);
            file.path = manager.GetValue(option.flag);
            const char letter = option.flag[1];
            file.isMap = letter == 'a' || letter == 'b' || letter == 'q';
        }
        runFiles_.clear();
        for (const ArgFile& read : manager.FilesRead()) {
            runFiles_.push_back({nullptr, read.path, "a file the options were read from"});
        }
        // The names of the run's log and status file follow from the run name, so they are known
        // here although neither file is opened.
        const std::string run = manager.GetValue("-n");
        runFiles_.push_back({nullptr, RunLogPath(run), "the run's log"});
        runFiles_.push_back({nullptr, RunStatusPath(run), "the run status file"});
        runFiles_.push_back({nullptr, "error.log", "the shared error log"});
    }  // the stanza files close here
    // Restored only after the manager's block has ended, so that anything logged while it is
    // destroyed still reaches standard error.
    GlobalLog = before;
}

// A letter that names no input gives the first file and no error, so callers must pass one of the
// eight. front() needs a list already filled by Resolve().
InputFile& InputSet::operator[](char letter) {
    for (InputFile& file : files_) {
        if (file.option->flag[1] == letter) return file;
    }
    return files_.front();
}

std::string GivenNowhereLine(const InputFile& file) {
    if (!file.GivenNowhere()) return "";
    return std::string(file.option->flag) + ": given nowhere (flag " +
           std::string(file.option->flag, 2) + ", stanza tag \"" + file.option->tag +
           "\"); its value is NA";
}

std::string UnreadableLine(const InputFile& file) {
    // The one form of a failure, the flag and description in the program's place.
    return file.Read() ? "" : OutcomeText(file.option->flag, file.read);
}

void InputSet::Read() {
    InputFile& ranks = (*this)['c'];
    ranks.needed = kRanksBytes;
    ranks.read = LoadFile(ranks.path, kRanksBytes, ranks.bytes);
    // A file that opens but is short leaves Read() true and HasCounts() false, which is how
    // callers tell it from one that cannot be read.
    hasCounts_ = ranks.Read() && ranks.size() >= kRanksBytes;
    if (hasCounts_) counts_ = RanksHeaderOf(ranks.data()).counts();
    // Without counts every size below is 0: the file is opened and its first byte read.
    const Counts c = hasCounts_ ? counts_ : Counts{};
    // The ranks control file matches no case below and keeps what was loaded above.
    for (InputFile& file : files_) {
        switch (file.option->flag[1]) {
            case 'm':
            case 'v':
                file.needed = BandTableBytes(c);
                // needed keeps the full size while the load stops at 64 MiB, so a table asking for
                // 100 MiB is still checked against 100 MiB, though only its first 64 are in
                // memory.
                file.read = LoadFile(file.path, std::min(file.needed, kTableReadLimit), file.bytes);
                break;
            case 'i':
            case 'p': {
                SetFile set;
                file.read = ReadSetFile(
                    file.path, file.option->flag[1] == 'i' ? IndexBytes(c) : PriorsBytes(c), set);
                file.needed = set.needed;
                // Moves the loaded bytes out of set, which ends with this case.
                file.bytes = std::move(set.file);
                break;
            }
            case 'a':
            case 'q':
            case 'b':
                // The level 4 map has an entry for each of the A alloarcs, the other two one for
                // each of the P prototypes. The bytes needed come back from the reader, since they
                // depend on the form it finds.
                file.read = ReadMap(file.path, file.option->flag[1] == 'b' ? c.A : c.P, file.map);
                file.needed = file.map.needed;
                break;
        }
    }
}

uint64_t InputFile::ShownSize() const {
    uint64_t size = 0;
    KnownSize(loaded(), size);
    return size;
}

std::string InputFile::SizeText() const {
    // The leading :: is needed: the member of the same name hides the free function within the
    // class.
    return ::SizeText(loaded());
}

bool InputFile::Short() const {
    uint64_t size = 0;
    // A file of unknown size holds more than was read, which is all its counts ask or
    // the most of a band table that is read.
    return KnownSize(loaded(), size) && size < needed;
}

std::string ShortText(const InputFile& file, const Counts& c) {
    if (!file.Read() || !file.Short()) return "";
    const std::string size = file.SizeText();
    const auto N = [](int64_t n) { return std::to_string(n); };
    const std::string need = " need " + std::to_string(file.needed);
    // The five files that are no maps return from within the switch; the maps go on below it, as
    // their text depends on their form.
    switch (file.option->flag[1]) {
        case 'c':
            return size + ", the header needs 100";
        case 'm':
        case 'v':
            return size + ", D x L = " + N(c.D) + " x " + N(c.L) + " float32" + need;
        case 'i':
            return size + ", P x B = " + N(c.P) + " x " + N(c.B) + " bytes" + need;
        case 'p':
            return size + ", P = " + N(c.P) + " float32" + need;
    }
    // Must come before the text about the form, since a map without a word is neither counted nor
    // plain.
    if (!file.map.hasWord) return size + ", a map needs at least one word (4 bytes)";
    const bool level4 = file.option->flag[1] == 'b';
    return size + ", " + (file.map.counted ? "the count and " : "") + (level4 ? "A" : "P") + " = " +
           N(level4 ? c.A : c.P) + " entries of the " + (file.map.counted ? "counted" : "plain") +
           " form" + need;
}

std::vector<std::string> CountFaultTexts(const Counts& c) {
    const CountFaults faults = ValidateCounts(c);
    // The order has to match the indices of faults.negative, or a fault would be told of the wrong
    // count.
    const std::pair<const char*, int32_t> all[] = {
        {"P", c.P}, {"A", c.A}, {"B", c.B}, {"D", c.D}, {"L", c.L}};
    const auto N = [](int64_t n) { return std::to_string(n); };
    std::vector<std::string> texts;
    for (int k = 0; k < 5; ++k) {
        if (faults.negative[k]) {
            texts.push_back(std::string(all[k].first) + " = " + N(all[k].second) +
                            ", allowed 0 or more");
        }
    }
    if (faults.tooManyIndexBytes) {
        texts.push_back("B = " + N(c.B) + ", allowed 0 ... " + N(kMaxIndexBytes));
    }
    // The bound is worked out in 64 bits, as doubling a large B could overflow an int32. B = 20
    // allows D up to 39.
    if (faults.tooManyDims) {
        texts.push_back("D = " + N(c.D) + " with B = " + N(c.B) + ", allowed 0 ... " +
                        N(2 * int64_t{c.B} - 1) + " (2 x B - 1)");
    }
    if (faults.noLevels) {
        texts.push_back("L = " + N(c.L) + " with P = " + N(c.P) + ", allowed 1 or more");
    }
    return texts;
}

std::vector<std::string> OutputClashTexts(InputSet& inputs) {
    const std::vector<OutputName>& outputs = inputs.outputs();
    std::vector<std::string> texts;
    for (size_t k = 0; k < outputs.size(); ++k) {
        const std::string head = std::string(outputs[k].option->flag) + ": " + outputs[k].path;
        // Starting after k tells each pair once, under the earlier output. Three outputs given
        // nowhere make three texts: first with second, first with third, second with third.
        for (size_t m = k + 1; m < outputs.size(); ++m) {
            if (SameFile(outputs[k].path, outputs[m].path))
                texts.push_back(head + " is also " + outputs[m].option->flag);
        }
        for (const InputFile& file : inputs.files()) {
            if (SameFile(outputs[k].path, file.path)) {
                texts.push_back(head + " is also " + file.option->flag + " (" + file.path + ")");
            }
        }
        for (const OutputName& file : inputs.runFiles()) {
            if (SameFile(outputs[k].path, file.path)) {
                texts.push_back(head + " is also " + file.what + " (" + file.path + ")");
            }
        }
    }
    return texts;
}
