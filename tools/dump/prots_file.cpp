/*
 * Loads a prots file and works out how many of the header's P records are really there. Load must
 * succeed first, as it sets the record size and count that the accessors and ReportMissingRecords
 * use. A file cut short still loads; ReportMissingRecords is what turns that into a failure.
 */
#include "prots_file.h"

#include "dump.h"
#include "model/prots_file.h"

int ProtsFile::Load(const std::string& path) {
    if (const int status = LoadInput(path, bytes); status != kOk) return status;
    if (bytes.size() < kProtsHeaderBytes) {
        Complain(path + ": " + std::to_string(bytes.size()) +
                 " bytes, shorter than the prots header (P and D, 8 bytes)");
        return kInconsistent;
    }
    P = Int32At(bytes.data(), 0);
    D = Int32At(bytes.data(), 4);
    if (P < 0 || D < 0) {
        Complain(path + ": the header says P = " + std::to_string(P) +
                 " and D = " + std::to_string(D) + "; neither can be negative");
        return kInconsistent;
    }
    recordBytes = ProtsRecordBytes(D);
    // Rounding down leaves out a record cut off at the end; bytes beyond P records are ignored.
    const uint64_t whole = (bytes.size() - kProtsHeaderBytes) / recordBytes;
    present = whole < uint64_t(P) ? whole : uint64_t(P);
    return kOk;
}

float ProtsFile::Value(uint64_t j, uint64_t k) const {
    return FloatAt(bytes.data(), kProtsHeaderBytes + j * recordBytes + 4 * k);
}

int ReportMissingRecords(const ProtsFile& file, const std::string& path) {
    if (file.present == uint64_t(file.P)) return kOk;
    Complain(path + ": holds " + std::to_string(file.present) + " of its " +
             std::to_string(file.P) + " records (" + std::to_string(file.bytes.size()) +
             " bytes; " + std::to_string(file.recordBytes) + " per record after 8)");
    return kInconsistent;
}
