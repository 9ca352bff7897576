// The outputs of a companion command appear whole or not at all, and never over a file
// the command reads.
//
// The command first takes the folder's lock (Lock, or PrepareFolder for a folder of its
// own): an exclusive lock on the folder that it holds until the set is gone, so that a
// second writer into the folder waits until the first has committed or given up, and
// never finds the first one's temporary files. Each output is then checked (Check)
// against the inputs and the other outputs, by file identity (runtime/file_identity.h),
// before anything is written; written to a temporary file in its folder (Write); and
// only once every one of them is written are they put in place (Commit), in the order
// they were written (a set's response file last). The files they replace are kept under
// temporary names until the last one is in place; any failure puts them back, so the
// folder holds the old set or the new one, never a mix.
//
// With EndOnSignals, SIGINT, SIGTERM and SIGHUP remove every live set's temporary files
// and the folder it made, after a commit already begun has completed or rolled back.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "model/outcome.h"
#include "runtime/file_identity.h"

// On Windows a folder is locked through a file of this name in it, made when missing and
// left in place; a set never counts it among the folder's entries. (POSIX locks the
// folder itself.)
inline constexpr const char* kFolderLockName = ".tamrill-lock";

class OutputSet {
  public:
    OutputSet();
    // Removes every temporary file that was not put in place and a folder made for the
    // set that was never committed; releases the lock.
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // A file the command reads, which no output may replace.
    void AddInput(const std::string& path);
    // Whether path names an input (the same file by another name or a link).
    bool IsInput(const std::string& path) const { return InputNamed(path) != nullptr; }
    // The input that path names, or null.
    const std::string* InputNamed(const std::string& path) const;

    // Takes the exclusive lock of the folder dir, waiting while another command holds it
    // (12 when the folder does not open or cannot be locked).
    Outcome Lock(const std::string& dir);
    // Refuses (2) an output path that is an input, another output, or a folder. Every
    // output is checked before the first one is written.
    Outcome Check(const std::string& path);
    // Writes bytes to a temporary file beside path (12 when that fails).
    Outcome Write(const std::string& path, const std::string& bytes);
    // Puts every written file in place (12 when a step fails; the folder is then as it
    // was before the commit).
    Outcome Commit();

    // Makes the folder dir for outputs named names (made when it does not exist; removed
    // again when the set is never committed) and takes its lock. Refused (2) when dir is
    // no folder, or when it holds entries other than names: those are listed in the
    // reason, unless force, when they are given in stale for the caller to remove once
    // the outputs are in place.
    Outcome PrepareFolder(const std::string& dir, const std::vector<std::string>& names, bool force,
                          std::vector<std::string>& stale);

    struct Staged {
        std::string temporary;
        std::string path;
        std::string kept;         // the replaced file's temporary name while the commit runs
        bool keptByLink = false;  // kept as a second name, the file still in place
    };

  private:
    void Discard();        // the destructor's clean-up, also run on an ending signal
    Outcome CommitHeld();  // Commit, with the live sets' mutex held

    std::map<FileKey, std::string> inputs_;   // the inputs, by what they name
    std::map<FileKey, std::string> checked_;  // the outputs checked, by what they name
    std::vector<Staged> staged_;
    std::string madeFolder_;  // made by PrepareFolder, until committed
    int lockFd_ = -1;
    OutputSet* next_ = nullptr;  // the live sets, for an ending signal
    OutputSet* previous_ = nullptr;

    friend void DiscardLiveSets();
};

// From here on SIGINT, SIGTERM and SIGHUP end the command: every live set's temporary
// files and made folder are removed (a commit already begun completes or rolls back
// first), "PROGRAM: interrupted by signal N" goes to standard error, and the exit status
// is 128 + N.
void EndOnSignals(const char* program);

// Removes the files stale of dir (12 on failure). A stale folder is refused by
// PrepareFolder even with force: --force removes files only.
Outcome RemoveStale(const std::string& dir, const std::vector<std::string>& stale);
