// The outputs of a companion command appear whole or not at all, and never over an
// input. Each output is written to a temporary file in its destination folder; only
// once every one of them is written are they renamed into place, in the order they were
// written (a set's response file last). An output path that names an input, under its
// own name, through a hard link or through a symbolic link (the same device and inode),
// or that is a folder, is refused before anything is written.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "model/outcome.h"

// Whether a and b name the same file: the same text, or the same device and inode where
// both exist (a hard or symbolic link to the other).
bool SameFile(const std::string& a, const std::string& b);

class OutputSet {
  public:
    OutputSet() = default;
    // Removes every temporary file that was not renamed into place.
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // A file the command reads, which no output may replace.
    void AddInput(const std::string& path);
    // Whether path names an input (or a link to one).
    bool IsInput(const std::string& path) const;
    // Refuses (2) an output path that is an input or a link to one, a folder, or an
    // output already named. Every output is checked before the first one is written.
    Outcome Check(const std::string& path);
    // Writes bytes to a temporary file beside path (12 when that fails).
    Outcome Write(const std::string& path, const std::string& bytes);
    // Renames every written file into place (12 when a rename fails; the files renamed
    // before it stay).
    Outcome Commit();

    // Makes the folder dir for outputs named names (made when it does not exist; removed
    // again when the set is never committed). Refused (2) when dir is no folder, or when
    // it holds entries other than names: those are listed in the reason, unless force,
    // when they are given in stale for the caller to remove once the outputs are in
    // place.
    Outcome PrepareFolder(const std::string& dir, const std::vector<std::string>& names, bool force,
                          std::vector<std::string>& stale);

  private:
    struct Identity {
        dev_t dev;
        ino_t ino;
    };
    struct Staged {
        std::string temporary;
        std::string path;
    };
    std::vector<Identity> inputs_;
    std::vector<std::string> checked_;
    std::vector<Staged> staged_;
    std::string madeFolder_;  // made by PrepareFolder, until committed
};

// Removes the files stale of dir (12 on failure). A stale folder is refused by
// PrepareFolder even with force: --force removes files only.
Outcome RemoveStale(const std::string& dir, const std::vector<std::string>& stale);
