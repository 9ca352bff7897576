// The clustering of Gaussians: the best of its starts, so more k-means++ starts never
// give a higher total, and the same points always give the same codebook; each fit's
// codeword is the Gaussian of the least total divergence from its members.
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

constexpr Fit kFits[] = {Fit::kMoments, Fit::kSymmetric, Fit::kPrecision};

TEST(ClusterGaussians, MoreStartsNeverCostMoreAndTheResultIsFixed) {
    const GaussianPoints points = Points(400, 11);
    for (const Fit fit : kFits) {
        for (const int32_t k : {4, 16, 64}) {
            double last = INFINITY;
            for (const int32_t starts : {0, 2, 8}) {
                SCOPED_TRACE(testing::Message()
                             << "fit " << int(fit) << " k " << k << " starts " << starts);
                const Codebook book = ClusterGaussians(points, k, starts, fit);
                EXPECT_LE(book.size(points.dims), k);
                EXPECT_LE(book.cost, last);
                last = book.cost;
                // The cost is that of the codebook's own assignment.
                Codebook again = book;
                AssignPoints(points, &again, fit);
                EXPECT_EQ(again.assign, book.assign);
                EXPECT_DOUBLE_EQ(again.cost, book.cost);
                const Codebook repeat = ClusterGaussians(points, k, starts, fit);
                EXPECT_EQ(repeat.mean, book.mean);
                EXPECT_EQ(repeat.var, book.var);
                EXPECT_EQ(repeat.assign, book.assign);
            }
        }
    }
}

// The total divergence of the points from one codeword (mean, var) in each dimension.
double Total(const GaussianPoints& points, const std::vector<double>& mean,
             const std::vector<double>& var, Fit fit) {
    Codebook book;
    book.mean = mean;
    book.var = var;
    AssignPoints(points, &book, fit);
    return book.cost;
}

TEST(ClusterGaussians, EachFitsCodewordIsItsMembersLeastDivergentGaussian) {
    // Few points, one codeword for all but one of them: the one that stands alone keeps
    // its own Gaussian, and moving the other codeword's mean or variance either way
    // costs more.
    GaussianPoints points = Points(9, 5);
    points.mean.insert(points.mean.end(), {100.0, 100.0});
    points.var.insert(points.var.end(), {1.0, 1.0});
    points.weight.push_back(1.0);
    for (const Fit fit : kFits) {
        SCOPED_TRACE(testing::Message() << "fit " << int(fit));
        const Codebook book = ClusterGaussians(points, 2, 0, fit);
        ASSERT_EQ(book.size(2), 2);
        const int32_t shared = book.assign[0];
        const double least = book.cost;
        for (size_t cell = 0; cell < 2; ++cell) {
            for (const double step : {-0.01, 0.01}) {
                std::vector<double> mean = book.mean, var = book.var;
                mean[size_t(shared) * 2 + cell] += step;
                EXPECT_GT(Total(points, mean, book.var, fit), least) << "mean " << step;
                var[size_t(shared) * 2 + cell] *= 1.0 + step;
                EXPECT_GT(Total(points, book.mean, var, fit), least) << "var " << step;
            }
        }
    }
}

TEST(ClusterGaussians, ThePrecisionFitAveragesPrecisions) {
    // N(0, 1) and N(2, 4) of equal weight, and a third far away: precision
    // (1 + 1/4) / 2 = 0.625, so variance 1.6; mean (0 x 1 + 2 x 1/4) / 1.25 = 0.4.
    GaussianPoints points;
    points.dims = 1;
    points.mean = {0.0, 2.0, 1000.0};
    points.var = {1.0, 4.0, 1.0};
    points.weight = {1.0, 1.0, 1.0};
    const Codebook book = ClusterGaussians(points, 2, 0, Fit::kPrecision);
    const int32_t shared = book.assign[0];
    ASSERT_EQ(book.assign[1], shared);
    EXPECT_NEAR(book.mean[size_t(shared)], 0.4, 1e-12);
    EXPECT_NEAR(book.var[size_t(shared)], 1.6, 1e-12);
}

}  // namespace
