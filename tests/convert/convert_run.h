// Running tamrill-convert, tamrill and the generator in a temporary directory, and
// full prototype sets made in memory for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/prots_file.h"
#include "test_support.h"

namespace converttest {

inline constexpr int kNoSymbolicLinks = 77;

class ConvertRun {
  public:
    const std::string& dir() const { return dir_.path(); }
    std::string operator/(const std::string& name) const { return dir_ / name; }

    // tamrill-convert with args; its output and messages as text (testsupport::AsText),
    // and on Windows with "/" for every "\\" (the separator of the paths it builds).
    testsupport::RunResult Convert(const std::vector<std::string>& args) const;
    // tamrill with the response file OUT.args that quantize wrote, likewise.
    testsupport::RunResult TamrillArgs(const std::string& out) const;
    // A generated decoder-style set in folder, expanded by tamrill into
    // NAME.prots, NAME.map and NAME.mapp.
    void GenerateAndExpand(const std::vector<std::string>& modelgenArgs,
                           const std::string& name) const;
    // Runs a shell line that prepares the folder: with /bin/sh on POSIX; on Windows the
    // few forms the tests use ("A && B", "mkdir [-p] D", "cp [-al] A B", "ln A B",
    // "echo TEXT > FILE") are done here. 0 when done; on Windows kNoSymbolicLinks for
    // "ln -s", which the C++ library there cannot make.
    int Prepare(const std::string& line) const;
    void Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const;

  private:
    testsupport::TempDir dir_;
};

// The counted map of count prototypes spread over alloarcs in turn.
std::string SpreadMap(int32_t count, int32_t alloarcs);

// A full set of count Gaussians with positive variances, in tamrill's output forms:
// each mean mu and variance s2 drawn (around a few centres per dimension, so that it
// has structure for clustering to find) and written as the fields the dimension rule
// makes of them, mu x (-0.5) and -(1 / s2).
FullSet RandomGaussians(int32_t count, int32_t dims, uint64_t seed);

// KL(original || expanded) per prototype between the Gaussians of the fields, summed
// over dimensions.
std::vector<double> Divergences(const FullSet& original, const FullSet& expanded);

}  // namespace converttest
