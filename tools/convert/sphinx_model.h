// Sphinx models in and out of tamrill's forms. A model folder holds "means" and
// "variances" (and may hold "mixture_weights", or "sendump" with "mdef"); every codebook
// is an alloarc and every density of a feature stream a prototype of that stream,
// prototype c x densities + k for density k of codebook c.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "model/outcome.h"

// Writes OUT_DIR/stream<s>.prots and OUT_DIR/stream<s>.map for every feature stream s,
// the prototypes in tamrill's output forms: a density of mean mu and variance s2 as the
// means field mu x (-0.5) and the vars field -(1 / s2) (the dimension rule; a variance
// of 0 gives -inf). The prior weight is the density's mixture weight w (normalized over
// the codebook's densities) as tamrill expands the stored prior 2 ln w, where
// "mixture_weights" holds one weight per density of each codebook, or where there is no
// such file "sendump" (decoded as sphinx_params.h says) holds one per density of each
// codebook as its senones; or, where sendump's senones are not the codebooks, the sum of
// the density's weights over the senones of its codebook, in senone order in double,
// the binary "mdef" giving each senone its base phone and the model a codebook per base
// phone. Otherwise 1 (stored prior 0), with a warning on standard error that says why;
// a malformed mdef that is read is refused (7), as a malformed sendump is. Where the
// weights come from a file, OUT_DIR/stream<s>.weights holds each stream's weights for
// quantize --weights: the sums before they are normalized, scaled to a mean of 1 over
// the stream, none below the least normal float32 (1s for a stream of sums 0). The
// report ends with the files the weights came from ("prior weights: from PATH", or
// "from SENDUMP and MDEF") or "prior weights: 1". OUT_DIR is made when missing; one
// that holds other files is refused (2) unless force, when those files are removed once
// the new ones are in place.
Outcome FromSphinx(const std::string& modelDir, const std::string& outDir, bool force,
                   std::FILE* report);

// Copies the regular files of MODEL_DIR into OUT_DIR and writes there "means" and
// "variances" rebuilt from the prots files, one per stream in stream order: a mean
// -2 x its means field, a variance -1 / its vars field, each the float32 that expands
// back to the field's bits where there is one (value_rule.h). The originals' header
// text, byte order and checksum rule are kept. OUT_DIR may not be MODEL_DIR, and no file
// written there may be an input under another name (a hard or symbolic link): such a
// call is refused (2) before anything is written; other files there are refused or,
// with force, removed once the new ones are in place.
Outcome ToSphinx(const std::string& modelDir, const std::string& outDir,
                 const std::vector<std::string>& prots, bool force, std::FILE* report);
