// The clustering of Gaussians: the best of its starts, so more k-means++ starts never
// give a higher total, and the same points always give the same codebook; each point
// goes to its least divergent codeword, each fit's codeword is the Gaussian of the least
// total divergence from its members, and an update never raises the total.
#include "gaussian_kmeans.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "assign_kernel.h"
#include "common/splitmix64.h"
#include "work_crew.h"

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

// 300 points in dims dimensions (1 or 2): for one, the values of two-dimensional points
// taken one by one.
GaussianPoints PointsIn(int dims) {
    GaussianPoints points = Points(300, 3);
    if (dims == 1) {
        points.dims = 1;
        points.mean.resize(300);
        points.var.resize(300);
    }
    return points;
}

constexpr Fit kFits[] = {Fit::kMoments, Fit::kSymmetric, Fit::kPrecision, Fit::kBhattacharyya};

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

// The assignment by the dot-product form is the one by the divergences themselves:
// each point's codeword is that of its least divergence, and the cost their weighted
// sum, for every fit, in one dimension and in two.
TEST(AssignPoints, GivesEachPointItsLeastDivergentCodeword) {
    for (const int dims : {1, 2}) {
        const GaussianPoints points = PointsIn(dims);
        const Codebook seeds = ClusterGaussians(points, 24, 0, Fit::kMoments);
        for (const Fit fit : kFits) {
            SCOPED_TRACE(testing::Message() << "dims " << dims << " fit " << int(fit));
            Codebook book = seeds;
            AssignPoints(points, &book, fit);
            double cost = 0;
            for (int32_t i = 0; i < points.count(); ++i) {
                auto divergence = [&](int32_t j) {
                    const double* m = &points.mean[size_t(i) * dims];
                    const double* v = &points.var[size_t(i) * dims];
                    const double* M = &book.mean[size_t(j) * dims];
                    const double* V = &book.var[size_t(j) * dims];
                    return fit == Fit::kMoments     ? Divergence(m, v, M, V, dims)
                           : fit == Fit::kPrecision ? Divergence(M, V, m, v, dims)
                           : fit == Fit::kBhattacharyya
                               ? Bhattacharyya(m, v, M, V, dims)
                               : Divergence(m, v, M, V, dims) + Divergence(M, V, m, v, dims);
                };
                const int32_t got = book.assign[size_t(i)];
                for (int32_t j = 0; j < book.size(dims); ++j) {
                    EXPECT_LE(divergence(got), divergence(j) + 1e-9) << i << " " << j;
                }
                cost += points.weight[size_t(i)] * divergence(got);
            }
            EXPECT_NEAR(book.cost, cost, 1e-9 * cost);
        }
    }
}

// A codebook of every stride-th point.
Codebook EveryOf(const GaussianPoints& points, int32_t stride) {
    Codebook book;
    for (int32_t i = 0; i < points.count(); i += stride) {
        for (int d = 0; d < points.dims; ++d) {
            book.mean.push_back(points.mean[size_t(i) * points.dims + d]);
            book.var.push_back(points.var[size_t(i) * points.dims + d]);
        }
    }
    return book;
}

// The Bhattacharyya fit's direct path leaves out the logarithm of a codeword whose
// quadratic part alone reaches the lowest distance so far: it must still pick the first
// codeword of the least distance, bit for bit, and give the sum of the distances as the
// cost. Codewords at some of the points (a distance of about 0, where the logarithms
// cancel), the same variances with the means moved, and each codeword twice, so that
// equal distances are many.
TEST(AssignPoints, TheBhattacharyyaBoundLeavesOutNoCodewordThatWins) {
    for (const int dims : {1, 2}) {
        const GaussianPoints points = PointsIn(dims);
        Codebook book = EveryOf(points, 13);
        const size_t cells = book.mean.size();
        for (size_t t = 0; t < cells; ++t) {
            book.mean.push_back(book.mean[t] + 0.25 * double(t % 3));
            book.var.push_back(book.var[t]);
        }
        book.mean.insert(book.mean.end(), book.mean.begin(), book.mean.end());
        book.var.insert(book.var.end(), book.var.begin(), book.var.end());
        SCOPED_TRACE(testing::Message() << "dims " << dims);
        AssignPoints(points, &book, Fit::kBhattacharyya);
        const int32_t k = book.size(dims);
        double cost = 0;
        for (int32_t i = 0; i < points.count(); ++i) {
            const double* m = &points.mean[size_t(i) * dims];
            const double* v = &points.var[size_t(i) * dims];
            double lowest = INFINITY;
            int32_t first = 0;
            for (int32_t j = 0; j < k; ++j) {
                const double d = Bhattacharyya(m, v, &book.mean[size_t(j) * dims],
                                               &book.var[size_t(j) * dims], dims);
                if (d < lowest) {
                    lowest = d;
                    first = j;
                }
            }
            EXPECT_EQ(book.assign[size_t(i)], first) << "point " << i;
            EXPECT_LT(first, k / 2) << "point " << i;
            EXPECT_GE(lowest, 0.0) << "point " << i;
            cost += points.weight[size_t(i)] * lowest;
        }
        EXPECT_EQ(book.cost, cost);
    }
    // Near ties: N(0, v) against A = N(0, V), whose distance is all logarithm, and
    // B = N(mu, v), whose distance is all quadratic, with mu stepped a float at a time
    // about the tie, B just below A, equal, or just above.
    for (const int dims : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "dims " << dims);
        GaussianPoints point;
        point.dims = dims;
        point.mean.assign(size_t(dims), 0.0);
        point.var = {0.3, 0.7};
        point.var.resize(size_t(dims));
        point.weight = {1.0};
        Codebook book;
        book.mean = point.mean;
        book.var = {0.7, 0.2};
        book.var.resize(size_t(dims));
        const double a = Bhattacharyya(point.mean.data(), point.var.data(), book.mean.data(),
                                       book.var.data(), dims);
        book.mean.insert(book.mean.end(), point.mean.begin(), point.mean.end());
        book.var.insert(book.var.end(), point.var.begin(), point.var.end());
        double& mu = book.mean[size_t(dims)];
        mu = std::sqrt(8.0 * a * point.var[0]);
        for (int step = 0; step < 24; ++step) mu = std::nextafter(mu, 0.0);
        for (int step = 0; step < 48; ++step, mu = std::nextafter(mu, INFINITY)) {
            const double b = Bhattacharyya(point.mean.data(), point.var.data(),
                                           &book.mean[size_t(dims)], &book.var[size_t(dims)], dims);
            AssignPoints(point, &book, Fit::kBhattacharyya);
            EXPECT_EQ(book.assign[0], b < a ? 1 : 0) << "step " << step << " " << b - a;
            EXPECT_EQ(book.cost, std::min(a, b)) << "step " << step;
        }
    }
}

// The kernel chosen for this processor against one loop over the codewords in order:
// the lowest score, the first among equals wherever the equals fall among the lanes, a
// NaN never, and codeword 0 for a point that nothing scores below +inf.
TEST(NearestCodewords, FindsTheFirstLowestScore) {
    SplitMix64 random{7};
    auto draw = [&](int n) { return int32_t((random.Next() >> 11) % uint64_t(n)); };
    for (const int32_t features : {2, 4, 8}) {
        for (const int32_t k : {1, 5, 16, 37, 256}) {
            SCOPED_TRACE(testing::Message() << "features " << features << " k " << k);
            ScoreTable table;
            table.Resize(k, features);
            // Few distinct values, so that equal scores are common.
            for (int32_t j = 0; j < k; ++j) {
                table.constant[size_t(j)] = double(draw(4));
                for (int32_t f = 0; f < features; ++f)
                    table.feature[size_t(f) * table.stride + j] = double(draw(3)) - 1.0;
            }
            if (k > 3) table.constant[size_t(k - 2)] = NAN;
            const int32_t n = 200;
            std::vector<double> x(size_t(n) * features);
            for (double& value : x) value = double(draw(3));
            for (int32_t f = 0; f < features; ++f) x[size_t(f)] = INFINITY;  // point 0
            std::vector<int32_t> nearest(static_cast<size_t>(n));
            std::vector<double> best(static_cast<size_t>(n));
            NearestCodewords(table, x.data(), n, nearest.data(), best.data());
            for (int32_t i = 0; i < n; ++i) {
                double lowest = INFINITY;
                int32_t first = 0;
                for (int32_t j = 0; j < k; ++j) {
                    double score = table.constant[size_t(j)];
                    for (int32_t f = 0; f < features; ++f) {
                        score = score + x[size_t(i) * features + f] *
                                            table.feature[size_t(f) * table.stride + j];
                    }
                    if (score < lowest) {
                        lowest = score;
                        first = j;
                    }
                }
                EXPECT_EQ(nearest[size_t(i)], first) << i;
                EXPECT_EQ(best[size_t(i)], lowest) << i;
            }
        }
    }
}

// Starts run side by side on a crew give the codebook of the starts run one by one.
TEST(ClusterGaussians, ACrewGivesTheSameCodebook) {
    const GaussianPoints points = Points(600, 13);
    Crew crew(4);
    for (const Fit fit : kFits) {
        SCOPED_TRACE(testing::Message() << "fit " << int(fit));
        const Codebook alone = ClusterGaussians(points, 32, 5, fit);
        const Codebook together = ClusterGaussians(points, 32, 5, fit, &crew);
        EXPECT_EQ(together.mean, alone.mean);
        EXPECT_EQ(together.var, alone.var);
        EXPECT_EQ(together.assign, alone.assign);
        EXPECT_EQ(together.cost, alone.cost);
    }
}

// Every task of a group runs once, nested groups among them, whatever the crew's size.
TEST(Crew, RunsEachTaskOnceNestedGroupsToo) {
    for (const int32_t threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        Crew crew(threads);
        std::vector<int32_t> runs(10 * 7, 0);
        crew.ForEach(10, [&](int32_t outer) {
            crew.ForEach(7, [&](int32_t inner) { ++runs[size_t(outer) * 7 + inner]; });
        });
        EXPECT_EQ(runs, std::vector<int32_t>(70, 1));
    }
}

// The total divergence of the points from the codewords that book->assign gives them.
double AssignedTotal(const GaussianPoints& points, const Codebook& book, Fit fit) {
    const int dims = points.dims;
    double total = 0;
    for (int32_t i = 0; i < points.count(); ++i) {
        const size_t j = size_t(book.assign[size_t(i)]), at = size_t(i) * dims;
        total += points.weight[size_t(i)] * FitDivergence(fit, &points.mean[at], &points.var[at],
                                                          &book.mean[j * dims], &book.var[j * dims],
                                                          dims);
    }
    return total;
}

TEST(ClusterGaussians, AnUpdateNeverRaisesTheTotal) {
    // Lloyd's steps by hand: each update, with the assignment it was given, and each
    // assignment after it lower the total or keep it. From codewords at some of the
    // points; and from a codeword already at the Bhattacharyya optimum of N(0, 1e-12) and
    // N(0, 1e4), variance 1e-4, further from the moments' 5000 than the rounds of a
    // Bhattacharyya update reach, so that the update must keep it.
    GaussianPoints wide;
    wide.dims = 1;
    wide.mean = {0.0, 0.0, 1000.0};
    wide.var = {1e-12, 1e4, 1.0};
    wide.weight = {1.0, 1.0, 1.0};
    Codebook optimum;
    optimum.mean = {0.0, 1000.0};
    optimum.var = {1e-4, 1.0};
    const GaussianPoints random = Points(300, 7);
    const struct {
        const char* name;
        const GaussianPoints& points;
        Codebook start;
    } cases[] = {{"random", random, EveryOf(random, 19)}, {"wide", wide, optimum}};
    for (const auto& c : cases) {
        for (const Fit fit : kFits) {
            SCOPED_TRACE(testing::Message() << c.name << " fit " << int(fit));
            Codebook book = c.start;
            AssignPoints(c.points, &book, fit);
            double last = book.cost;
            for (int step = 0; step < 12; ++step) {
                FitCodewords(c.points, &book, fit);
                const double updated = AssignedTotal(c.points, book, fit);
                EXPECT_LE(updated, last * (1.0 + 1e-12)) << "update " << step;
                AssignPoints(c.points, &book, fit);
                EXPECT_LE(book.cost, updated * (1.0 + 1e-12)) << "assignment " << step;
                last = book.cost;
            }
        }
    }
}

TEST(ClusterGaussians, TheBhattacharyyaFitsKnownCodewords) {
    // Two Gaussians of equal weight, and a third far away. N(-1, 1) and N(1, 1): the mean
    // 0 by symmetry, and the variance V where V^2 - V - 1 = 0, the golden ratio (the
    // moments give 2). N(0, 1) and N(0, 4): the geometric mean of the variances, 2. The
    // distances: N(0, 1) from N(2, 1) 4 / 8, from N(0, 4) ln(2.5 / 2) / 2, the same bits
    // either way round.
    struct Case {
        double mean[2], var[2];
        double codewordMean, codewordVar;
    };
    const Case cases[] = {
        {{-1.0, 1.0}, {1.0, 1.0}, 0.0, (1.0 + std::sqrt(5.0)) / 2.0},
        {{0.0, 0.0}, {1.0, 4.0}, 0.0, 2.0},
        {{3.0, 3.0}, {0.5, 0.5}, 3.0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "means " << c.mean[0] << " " << c.mean[1]);
        GaussianPoints points;
        points.dims = 1;
        points.mean = {c.mean[0], c.mean[1], 1000.0};
        points.var = {c.var[0], c.var[1], 1.0};
        points.weight = {1.0, 1.0, 1.0};
        const Codebook book = ClusterGaussians(points, 2, 0, Fit::kBhattacharyya);
        const int32_t shared = book.assign[0];
        ASSERT_EQ(book.assign[1], shared);
        EXPECT_NEAR(book.mean[size_t(shared)], c.codewordMean, 1e-9);
        EXPECT_NEAR(book.var[size_t(shared)], c.codewordVar, 1e-9);
    }
    const double zero = 0.0, one = 1.0, two = 2.0, four = 4.0;
    EXPECT_NEAR(Bhattacharyya(&zero, &one, &two, &one, 1), 0.5, 1e-15);
    EXPECT_NEAR(Bhattacharyya(&zero, &one, &zero, &four, 1), 0.5 * std::log(1.25), 1e-15);
    EXPECT_EQ(Bhattacharyya(&zero, &four, &zero, &one, 1),
              Bhattacharyya(&zero, &one, &zero, &four, 1));
}

}  // namespace
