// The clustering of Gaussians: the best of its starts, so more k-means++ starts never
// give a higher total, and the same points always give the same codebook.
#include "gaussian_kmeans.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/splitmix64.h"

namespace {

// Gaussians of two dimensions around a few centres, as a model's densities lie.
GaussianPoints Points(int32_t count, uint64_t seed) {
    SplitMix64 random{seed};
    auto unit = [&] { return static_cast<double>(random.Next() >> 11) * 0x1.0p-53; };
    GaussianPoints points;
    points.dims = 2;
    for (int32_t i = 0; i < count; ++i) {
        const double centre = double(i % 5) * 3.0;
        for (int d = 0; d < 2; ++d) {
            points.mean.push_back(centre + unit() - 0.5 + d);
            points.var.push_back(0.2 + unit());
        }
        points.weight.push_back(1.0 + double(i % 3));
    }
    return points;
}

TEST(ClusterGaussians, MoreStartsNeverCostMoreAndTheResultIsFixed) {
    const GaussianPoints points = Points(400, 11);
    for (const int32_t k : {4, 16, 64}) {
        double last = INFINITY;
        for (const int32_t starts : {0, 2, 8}) {
            const Codebook book = ClusterGaussians(points, k, starts);
            EXPECT_LE(book.size(points.dims), k);
            EXPECT_LE(book.cost, last) << "k " << k << " starts " << starts;
            last = book.cost;
            // The cost is that of the codebook's own assignment.
            Codebook again = book;
            AssignPoints(points, &again);
            EXPECT_EQ(again.assign, book.assign);
            EXPECT_DOUBLE_EQ(again.cost, book.cost);
            const Codebook repeat = ClusterGaussians(points, k, starts);
            EXPECT_EQ(repeat.mean, book.mean);
            EXPECT_EQ(repeat.var, book.var);
            EXPECT_EQ(repeat.assign, book.assign);
        }
    }
}

}  // namespace
