// Sphinx parameter files (means, variances, mixture weights), held whole. A file is:
//
//   "s3" line, header lines "<key> <value>", an "endhdr" line (blanks around words
//   allowed; "version" must be "1.0", "chksum0", when present, "yes", and it says a
//   checksum ends the file), then the byte-order word 0x11223344 in the file's byte
//   order, the shape words, the number of values, the float32 values, and the checksum.
//
// Shapes: means and variances hold codebooks, streams, densities and one vector length
// per stream, values ordered codebook, stream, density, dimension; mixture weights hold
// mixtures, streams and densities, values ordered the same way. The checksum starts at
// 0 and takes every 32-bit word after the byte-order word in turn, values included:
// sum = rotate_left(sum, 20) + word, modulo 2^32.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/outcome.h"

enum class SphinxKind { kGaussians, kMixtureWeights };

struct SphinxParams {
    std::string header;    // the text from "s3" through the "endhdr" line, as read
    bool swapped = false;  // the file's byte order is not this machine's
    bool checksummed = false;
    std::vector<int32_t> shape;
    std::vector<float> values;

    int32_t codebooks() const { return shape[0]; }
    int32_t streams() const { return shape[1]; }
    int32_t densities() const { return shape[2]; }
    // Gaussians only: the vector length of stream s, and the lengths' sum.
    int32_t length(int32_t s) const { return shape[3 + size_t(s)]; }
    int64_t totalLength() const;
    // Gaussians only: where the vector of codebook c, stream s, density k begins.
    size_t Offset(int32_t c, int32_t s, int32_t k) const;
    // Gaussians only: the lengths of the streams before each stream, and of all of them
    // last (streams() + 1 sums), for a loop over every vector in one pass.
    std::vector<size_t> StreamStarts() const;
    // Offset by the sums of StreamStarts.
    size_t Offset(const std::vector<size_t>& starts, int32_t c, int32_t s, int32_t k) const {
        return (size_t(c) * starts.back() + starts[size_t(s)]) * size_t(densities()) +
               size_t(k) * size_t(length(s));
    }
};

// The checksum of n words, continued from sum.
uint32_t SphinxChecksum(const uint32_t* words, size_t n, uint32_t sum = 0);

// Parses a file's bytes; false with the reason in why.
bool ParseSphinxParams(const std::string& bytes, SphinxKind kind, SphinxParams* params,
                       std::string* why);
// The largest parameter file read: a model's files are read whole, and a larger one
// (or a device that never ends) is refused rather than held.
inline constexpr uint64_t kSphinxFileLimit = uint64_t{1} << 31;
// The longest header read: the text up to "endhdr" ends within a file's first bytes.
inline constexpr uint64_t kSphinxHeaderLimit = uint64_t{1} << 20;

// Reads and parses the file at path, in one open (a pipe reads as the file does): the
// header from a first read of at most kSphinxHeaderLimit bytes, then no more than it says
// the file holds, and one byte to tell of bytes after the data. 5 when the file does not
// open or cannot be read, 7 with the reason when it is malformed or larger than
// kSphinxFileLimit.
Outcome ReadSphinxParams(const std::string& path, SphinxKind kind, SphinxParams* params);
// The file's bytes: the header as held, the rest in the held byte order, the checksum
// when the header asks for one.
std::string SphinxParamsBytes(const SphinxParams& params);

// The decoder's quantized mixture weights, "sendump". A file is, in one byte order (the
// one in which its first length is a length):
//
//   header strings, each an int32 length and that many bytes (NULs at the end dropped),
//   ended by a length of 0; then the int32 number of densities and the int32 number of
//   senones; then one byte per stream, density and senone, in that order: the weight's
//   negative logarithm to base 1.0001 shifted right by 10 bits.
//
// Outside the text between "BEGIN FILE FORMAT DESCRIPTION" and "END FILE FORMAT
// DESCRIPTION", the header says "feature_count N" (the streams) and "cluster_count N"; one that
// gives "mixture_count", "model_count", "logbase" or "mixw_shift" gives the densities, the
// senones, 1.0001 and 10. A cluster_count other than 0 stands for packed indices, a form
// whose data are not read here (packed is set and no data are held).
struct Sendump {
    bool swapped = false;  // the file's byte order is not this machine's
    bool packed = false;
    int32_t clusterCount = 0;
    std::vector<std::string> strings;
    int32_t streams = 0, densities = 0, senones = 0;
    std::vector<uint8_t> data;  // stream, density, senone

    // The weight that a byte stands for: 1.0001^-(byte x 1024), as a float32.
    static float Weight(uint8_t byte);
    // The weights as mixture weights: senones x streams x densities, in the order that
    // a mixture_weights file holds them.
    SphinxParams MixtureWeights() const;
};

// Parses a sendump file's bytes; false with the reason in why.
bool ParseSendump(const std::string& bytes, Sendump* dump, std::string* why);
// Reads and parses the sendump at path, in one open (a pipe reads as the file does): the
// header from a first read of at most kSphinxHeaderLimit bytes, then no more than its
// counts say the data hold, and one byte to tell of bytes after them. 5 when the file
// does not open or cannot be read, 7 with the reason when it is malformed or larger than
// kSphinxFileLimit.
Outcome ReadSendump(const std::string& path, Sendump* dump);

// The binary model definition, "mdef". A file is, in one byte order (the one in which
// its first word, the bytes "BMDF", is 0x46444D42: "FDMB" begins the other):
//
//   that word; the int32 format version, 1; the int32 length of a text that describes
//   the format and that many bytes; ten int32 counts: n_ciphone (base phones), n_phone
//   (phones, the base phones first), n_emit_state (states per phone, 0 when phones have
//   several), n_ci_sen, n_sen (senones), n_tmat, n_sseq (senone sequences), n_ctx,
//   n_cd_tree (nodes of the context tree) and sil; each base phone's name ended by a
//   NUL, then bytes up to a multiple of 4 from the file's start; the tree, 8 bytes a
//   node (not read here); each phone's int32 senone sequence, int32 transition matrix
//   and 4 bytes, the second of which is a context-dependent phone's base phone (a base
//   phone is its own); the int32 number of senone ids, n_sseq x n_emit_state, and each
//   sequence's int16 senone ids in turn.
//
// Each count is checked against the bytes the file holds, every phone's sequence and
// base phone and every senone id against the counts; a file with more senones than its
// sequences hold ids is refused. A file that begins with the line "0.3" is the text
// form, not read here (text is set); one whose phones have several numbers of states is
// not read past its counts (mixedLengths is set).
struct Mdef {
    static constexpr int32_t kNoPhone = -1;        // no phone's sequence holds the senone
    static constexpr int32_t kSeveralPhones = -2;  // phones of two base phones hold it

    bool swapped = false;  // the file's byte order is not this machine's
    bool text = false;
    bool mixedLengths = false;
    int32_t basePhones = 0, phones = 0, emitStates = 0, senones = 0, sequences = 0;
    std::string names;  // the base phones' names, each ended by its NUL
    // Each senone's base phone, or kNoPhone or kSeveralPhones.
    std::vector<int32_t> senoneBase;

    // The name of base phone p (below basePhones).
    std::string_view BasePhone(int32_t p) const;
};

// Parses an mdef file's bytes; false with the reason in why.
bool ParseMdef(const std::string& bytes, Mdef* mdef, std::string* why);
// Reads and parses the mdef at path, in one open (a pipe reads as the file does): its
// first kSphinxHeaderLimit bytes, then no more than its counts say it holds, and one
// byte to tell of bytes after them. 5 when the file does not open or cannot be read, 7
// with the reason when it is malformed or larger than kSphinxFileLimit.
Outcome ReadMdef(const std::string& path, Mdef* mdef);
