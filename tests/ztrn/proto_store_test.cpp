// The prototype store's grouping: the k-th prototype of an alloarc in level 3 order is
// found at its alloarc's first position plus k.
#include "ztrn/proto_store.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Follows the order the store needs: a first pass over the rounds counts, Place works from the
// finished counts, and a second pass puts the entries in.
TEST(ProtoStore, GroupsEachAlloarcInLevel3Order) {
    std::mt19937 rng(7);
    for (uint32_t alloarcs : {1u, 3u, 50u, 2000u}) {
        // More prototypes than the first room, so the store grows.
        std::vector<uint32_t> level3(150000);
        for (uint32_t& a : level3) a = rng() % alloarcs;
        std::vector<AlloarcStat> stats(alloarcs, AlloarcStat{0, 0});
        std::vector<uint32_t> cursor(alloarcs);
        ProtoStore store;
        store.Reset(uint32_t(level3.size()));
        for (uint32_t a : level3) {
            ASSERT_TRUE(store.MakeRoom());
            store.Count();
            ++stats[a].count;
        }
        ASSERT_EQ(store.size(), level3.size());
        ProtoStore::Place(stats.data(), alloarcs, cursor.data());
        // Rounds go in ascending order, which is what keeps the entries of one alloarc in level 3
        // order.
        for (uint32_t i = 0; i < level3.size(); ++i) {
            store.Put(level3[i], stats.data(), cursor.data(), ProtoEntry{i});
        }

        // The same grouping done plainly: level 3 entries 1, 0, 1 give round 1 to alloarc 0 and
        // rounds 0 and 2 to alloarc 1.
        std::vector<std::vector<uint32_t>> expected(alloarcs);
        for (uint32_t i = 0; i < level3.size(); ++i) expected[level3[i]].push_back(i);
        for (uint32_t a = 0; a < alloarcs; ++a) {
            ASSERT_EQ(uint32_t(stats[a].count), expected[a].size());
            for (uint32_t k = 0; k < expected[a].size(); ++k) {
                const ProtoEntry& entry = store.At(stats[a].first + k);
                ASSERT_EQ(entry.round, expected[a][k]) << a << " " << k;
            }
        }
    }
}

// Reset's argument is the limit: two rounds fit and room for a third is refused.
TEST(ProtoStore, StopsAtItsMaximumCount) {
    ProtoStore store;
    store.Reset(2);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(store.MakeRoom());
        store.Count();
    }
    EXPECT_FALSE(store.MakeRoom());
}

}  // namespace
