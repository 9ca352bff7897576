#include "ztrn/prots_layout.h"

BlockPlan::BlockPlan(size_t capacity, int32_t dims, uint64_t records)
    : capacity_(capacity),
      vectorBytes_(4 * uint64_t(dims)),
      recordBytes_(ProtsRecordBytes(dims)),
      records_(records) {}

bool BlockPlan::Next(OutBlock& block) {
    // Whole records fill the space left until one no longer fits.
    const uint64_t whole = (capacity_ - used_) / recordBytes_;
    const uint64_t k = record_ + whole;
    if (k >= records_) return false;
    const uint64_t left = capacity_ - used_ - whole * recordBytes_;
    const uint64_t at = RecordStart(k);
    if (left < vectorBytes_) {
        // The means do not fit: the record starts the next block.
        block = {start_, at, k, int(RecordPart::kMeans)};
        record_ = k;
        used_ = 0;
    } else if (left < 2 * vectorBytes_) {
        // The vars do not fit: they and the prior start the next block.
        block = {start_, at + vectorBytes_, k, int(RecordPart::kVars)};
        record_ = k + 1;
        used_ = vectorBytes_ + 4;
    } else {
        // Only the prior does not fit.
        block = {start_, at + 2 * vectorBytes_, k, int(RecordPart::kPrior)};
        record_ = k + 1;
        used_ = 4;
    }
    start_ = block.end;
    return true;
}
