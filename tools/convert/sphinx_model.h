// Sphinx models in and out of tamrill's forms. A model folder holds "means" and
// "variances" (and may hold "mixture_weights"); every codebook is an alloarc and every
// density of a feature stream a prototype of that stream, prototype c x densities + k
// for density k of codebook c.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "fault.h"

// Writes OUT_DIR/stream<s>.prots and OUT_DIR/stream<s>.map for every feature stream s.
// The prior weight is the density's mixture weight w (normalized over the codebook's
// densities) as tamrill expands the stored prior 2 ln w, where "mixture_weights" holds
// one weight per density of each codebook; 1 (stored prior 0) otherwise.
bool FromSphinx(const std::string& modelDir, const std::string& outDir, std::FILE* report,
                Fault* fault);

// Copies the regular files of MODEL_DIR into OUT_DIR and writes there "means" and
// "variances" with the values of the prots files, one per stream in stream order, and
// the originals' header text, byte order and checksum rule.
bool ToSphinx(const std::string& modelDir, const std::string& outDir,
              const std::vector<std::string>& prots, std::FILE* report, Fault* fault);
