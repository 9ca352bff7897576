// Where the prots output is written out. The output is 8 header bytes, then one
// record per prototype: its means (4D bytes), its vars (4D bytes) and its prior (4
// bytes), put through a buffer of a fixed capacity. A record that fits in the space
// left is put in whole; otherwise its three parts are put in one by one, and the part
// that does not fit first writes the buffer out. The output therefore falls into
// blocks, each written out by one part of one record (its trigger), the last staying
// in the buffer until the file is closed. Knowing the blocks in advance, they can be
// made apart and still be written exactly as the buffer would write them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machinery/block_crew.h"
#include "model/prots_file.h"

// The part of a record whose write writes a block out; a block's tag.
enum class RecordPart { kMeans, kVars, kPrior };

inline RecordPart PartOf(const OutBlock& block) {
    return static_cast<RecordPart>(block.tag);
}

// The blocks in file order, each triggered by the record whose part writes it out.
class BlockPlan final : public BlockSource {
  public:
    static constexpr uint64_t kHeaderBytes = kProtsHeaderBytes;

    // The blocks of records records of dims dimensions through a buffer of capacity
    // bytes, which must hold a whole record and the header.
    BlockPlan(size_t capacity, int32_t dims, uint64_t records);

    uint64_t recordBytes() const { return recordBytes_; }
    uint64_t vectorBytes() const { return vectorBytes_; }
    // Output offset of the first byte of record j.
    uint64_t RecordStart(uint64_t j) const { return kHeaderBytes + j * recordBytes_; }
    // The next block that a record writes out; false when the rest of the output stays
    // in the buffer until the file is closed.
    bool Next(OutBlock& block) override;
    uint64_t start() const override { return start_; }

  private:
    uint64_t capacity_;
    uint64_t vectorBytes_;
    uint64_t recordBytes_;
    uint64_t records_;
    uint64_t start_ = 0;            // the current block's first byte
    uint64_t record_ = 0;           // the first record that begins in the current block
    uint64_t used_ = kHeaderBytes;  // bytes of the current block before that record
};
