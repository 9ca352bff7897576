// The blocks of the prots output against a buffer filled record by record, part by
// part, as the buffered writer fills it.
#include "ztrn/prots_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Here used counts the bytes in the buffer, at is the position in the output, and start is where
// the current block began. With capacity 4096 and dims 5, 92 records of 44 bytes bring used to
// 4056. Record 92's means and vars fill the last 40 bytes exactly, so its prior ends the block {0,
// 4096, 92, kPrior}.
std::vector<OutBlock> FilledRecordByRecord(uint64_t capacity, int32_t dims, uint64_t records) {
    const uint64_t vector = 4 * uint64_t(dims), record = 2 * vector + 4;
    std::vector<OutBlock> blocks;
    uint64_t used = 8, at = 8, start = 0;
    for (uint64_t j = 0; j < records; ++j) {
        if (capacity - used >= record) {
            used += record;
            at += record;
            continue;
        }
        const std::pair<uint64_t, RecordPart> parts[] = {
            {vector, RecordPart::kMeans}, {vector, RecordPart::kVars}, {4, RecordPart::kPrior}};
        for (const auto& [bytes, part] : parts) {
            // A part that fits exactly stays in the block. Each part must fit an empty buffer, or
            // used would pass capacity and the unsigned difference would wrap.
            if (capacity - used < bytes) {
                blocks.push_back({start, at, j, int(part)});
                start = at;
                used = 0;
            }
            used += bytes;
            at += bytes;
        }
    }
    return blocks;
}

TEST(BlockPlan, MatchesABufferFilledRecordByRecord) {
    struct Case {
        uint64_t capacity;
        int32_t dims;
        uint64_t records;
    };
    // Zero dims make the vectors empty, so only priors can end a block; the cases with 0 and 1
    // records produce no block.
    const Case cases[] = {{1 << 20, 39, 20000},  {1 << 20, 6, 100000}, {1 << 20, 11, 100000},
                          {1 << 20, 0, 1000000}, {4096, 1, 5000},      {4096, 39, 500},
                          {4096, 5, 93},         {1 << 20, 5, 0},      {4096, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.capacity << " " << c.dims << " " << c.records);
        const std::vector<OutBlock> want = FilledRecordByRecord(c.capacity, c.dims, c.records);
        BlockPlan plan(c.capacity, c.dims, c.records);
        OutBlock block;
        size_t n = 0;
        while (plan.Next(block)) {
            // Stops a plan with too many blocks before want is read past its end.
            ASSERT_LT(n, want.size());
            EXPECT_EQ(block.start, want[n].start);
            EXPECT_EQ(block.end, want[n].end);
            EXPECT_EQ(block.trigger, want[n].trigger);
            EXPECT_EQ(PartOf(block), PartOf(want[n]));
            ++n;
        }
        // Catches a plan that ends too early.
        EXPECT_EQ(n, want.size());
        // What the buffer still holds at the end starts where the last block ended.
        EXPECT_EQ(plan.start(), want.empty() ? 0 : want.back().end);
    }
}

}  // namespace
