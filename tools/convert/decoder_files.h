// Writes a decoder-style set as tamrill reads it, under names made from one prefix OUT:
// OUT.lci (ranks control header), OUT.means.bnd and OUT.vars.bnd (band tables),
// OUT.i3i (level 3 index), OUT.p3i (priors), OUT.m3i (level 3 map), OUT.qpr (QPR map),
// OUT.m4i (level 4 map), and the response file OUT.args that runs tamrill on them with
// the outputs OUT.full.prots, OUT.full.map and OUT.full.mapp, as the run named by
// OUT's last component. The QPR map repeats the level 3 map, so tamrill writes the
// prototypes back in the order they were read. Maps are in the counted form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/output_set.h"
#include "quantize.h"

// The longest line a response file holds whole, its line feed included.
inline constexpr size_t kResponseLineMax = 254;

// Whether the response file of prefix out can name every file in one line each.
bool PrefixFits(const std::string& out);

// The nine files of prefix out, in the order they are written and put in place: the
// response file last, so that it never names a file of an older set.
std::vector<std::string> DecoderSetPaths(const std::string& out);

// The three outputs that the response file of prefix out names for the tool: the full
// prots, the map and the map P (OUT.full.prots, OUT.full.map, OUT.full.mapp).
std::vector<std::string> ToolOutputPaths(const std::string& out);

// Writes the set's files through outputs (each checked there before), in the order of
// DecoderSetPaths. alloarcs: each prototype's 0-based alloarc; level4: the A entries of
// the level 4 map.
Outcome WriteDecoderSet(const std::string& out, const DecoderSet& set,
                        const std::vector<int32_t>& alloarcs, const std::vector<int32_t>& level4,
                        OutputSet& outputs);

// Bytes of the model itself in each form: ranks header, band tables, index and priors;
// the prots file. Maps are the same in both and left out.
uint64_t DecoderBytes(const DecoderSet& set);
uint64_t FullBytes(int32_t count, int32_t dims);
