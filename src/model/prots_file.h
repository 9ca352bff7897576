// The prots output: a header of two int32 words, P and D, then P records of D float32
// means fields, D float32 vars fields and one float32 prior weight.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/file_load.h"

inline constexpr uint64_t kProtsHeaderBytes = 8;

// Bytes of one record of dims dimensions.
inline constexpr uint64_t ProtsRecordBytes(int32_t dims) {
    return 8 * uint64_t(dims) + 4;
}

// Strict: the file is exactly the header and its P records, and D is one a set can
// have (at most 39). Lenient: the records it holds, as far as they are whole.
enum class Strictness { kStrict, kLenient };

struct ProtsFile {
    LoadedFile file;   // the file's bytes from its start, as far as the records asked for
    FileLoader input;  // the file open, for a later read of the same path to go on
    int32_t P = 0;
    int32_t D = 0;
    uint64_t recordBytes = 0;
    uint64_t first = 0;      // the first record held
    uint64_t present = 0;    // whole records held from first on, at most those asked for
    bool whole = false;      // every record asked for is in the file
    uint64_t fileBytes = 0;  // the bytes read: the file's size when it is cut short

    float Mean(uint64_t j, int32_t d) const { return Value(j, uint64_t(d)); }
    float Var(uint64_t j, int32_t d) const { return Value(j, uint64_t(D) + uint64_t(d)); }
    float Prior(uint64_t j) const { return Value(j, 2 * uint64_t(D)); }

  private:
    float Value(uint64_t j, uint64_t k) const {
        return FloatAt(file.data(), kProtsHeaderBytes + j * recordBytes + 4 * k);
    }
};

// Reads the header and the records [first, first + count) of path (all of them by
// default), no byte beyond, in one open: a pipe reads as a regular file does. A prots
// that holds a read of path goes on with it (the header read first, then records), so
// the file is opened and read once. 5 when the file does not open or cannot be read; 7
// without a header or with a negative count, and when strict, for a D above 39 or a
// size other than the counts make. Lenient, a file cut short holds fewer records
// (present) and whole is false; the caller reports that with MissingRecords().
Outcome ReadProts(const std::string& path, Strictness strictness, ProtsFile& prots,
                  uint64_t first = 0, uint64_t count = UINT64_MAX);
// The failure of a file that holds fewer records than asked for (7), read leniently.
Outcome MissingRecords(const std::string& path, const ProtsFile& prots);

// Full prototypes held in memory, prototype-major, as a prots file holds them.
struct FullSet {
    int32_t dims = 0;
    std::vector<float> means;   // P x D
    std::vector<float> vars;    // P x D
    std::vector<float> priors;  // P prior weights

    int32_t count() const { return static_cast<int32_t>(priors.size()); }
};
// Reads a whole prots file strictly into a set.
Outcome ReadFullSet(const std::string& path, FullSet& set);
// The bytes of a prots file holding set.
std::string ProtsBytes(const FullSet& set);
