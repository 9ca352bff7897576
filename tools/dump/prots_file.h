// An output prots file as read: its header, and its records as far as they are there.
#pragma once

#include <cstdint>
#include <string>

#include "file_bytes.h"

struct ProtsFile {
    FileBytes bytes;
    int32_t P = 0;
    int32_t D = 0;
    uint64_t recordBytes = 0;
    uint64_t present = 0;  // whole records in the file, at most P

    // Loads path; on failure writes the reason to standard error and gives kUnreadable
    // (the file does not open or cannot be read) or kInconsistent (no header, or a
    // negative count). kOk otherwise, also when records are missing.
    int Load(const std::string& path);

    float Mean(uint64_t j, int32_t d) const { return Value(j, uint64_t(d)); }
    float Var(uint64_t j, int32_t d) const { return Value(j, uint64_t(D) + uint64_t(d)); }
    float Prior(uint64_t j) const { return Value(j, 2 * uint64_t(D)); }

  private:
    float Value(uint64_t j, uint64_t k) const;
};

// Writes "FILE: N of P records" to standard error when records are missing; gives
// kInconsistent then, kOk otherwise.
int ReportMissingRecords(const ProtsFile& file, const std::string& path);
