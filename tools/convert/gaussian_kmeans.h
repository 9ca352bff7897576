// Clustering of the Gaussians of one subspace (one or two dimensions of a diagonal
// Gaussian) into fewer codewords, losing as little as possible by a divergence: a point
// goes to the codeword of the smallest divergence from it, and a codeword is the
// Gaussian that minimizes its members' total divergence (the divergences: Fit). Lloyd
// iterations from several starts (LBG splitting, and k-means++ seeding with the fixed
// seeds 1, 2, ...), the lowest total kept (the first among equals). All arithmetic is
// in double, in a fixed order, and every sum runs over the points in order, whichever
// thread or vector width computes it: the result depends only on the input.
#pragma once

#include <cstdint>
#include <vector>

class Crew;

struct GaussianPoints {
    int dims = 1;                // 1 or 2
    std::vector<double> mean;    // N x dims
    std::vector<double> var;     // N x dims, each positive and finite
    std::vector<double> weight;  // N, positive: how many prototypes share the point

    int32_t count() const { return static_cast<int32_t>(weight.size()); }
};

// The divergence of a point from its codeword, and so the codeword of a cluster. Each
// fit scores a point against a codeword in dot-product form (gaussian_kmeans.cpp: a
// constant of the codeword, a dot product of the point's and the codeword's features,
// and a term of the point's own); a fit whose divergence has no such form
// (kBhattacharyya) leaves its features out and is scored on the direct path, one
// divergence a pair.
enum class Fit {
    // KL(point || codeword), the likelihood that data of the point loses: the codeword
    // matches the moments of its members (the mean of their means; the mean of their
    // variance plus squared mean, less the squared mean).
    kMoments,
    // KL(point || codeword) + KL(codeword || point): per dimension the codeword's
    // variance is the geometric mean of the moments' variance and the harmonic mean of
    // the members' variances, and its mean the members' means weighted by the sum of
    // their precision and the codeword's (the two solved in turn, a fixed number of
    // times).
    kSymmetric,
    // KL(codeword || point): the codeword's precision is the mean of its members'
    // precisions, its mean their means weighted by precision.
    kPrecision,
    // The Bhattacharyya distance, per dimension (m1 - m2)^2 / (8 v) + ln(v / sqrt(v1 v2)) / 2
    // with v = (v1 + v2) / 2: symmetric, and bounded by the overlap of the two densities.
    // It has no dot-product form (v mixes the point's variance and the codeword's), so
    // it is scored on the direct path. The codeword has no closed form: per dimension,
    // from the better of the moments' codeword and the codeword as it stands, a fixed
    // number of rounds of the exact mean given the variance (the members' means weighted
    // by w / (v + V)) and a Newton step on the log variance given the mean, each step
    // kept only where it lowers the total. So an update never raises a cluster's total.
    kBhattacharyya,
};

struct Codebook {
    std::vector<double> mean;     // K x dims
    std::vector<double> var;      // K x dims
    std::vector<int32_t> assign;  // N: each point's codeword
    double cost = 0;              // sum over points of weight x divergence from the codeword

    int32_t size(int dims) const { return static_cast<int32_t>(mean.size()) / dims; }
};

// KL(N(m1, v1) || N(m2, v2)) summed over dims dimensions.
double Divergence(const double* m1, const double* v1, const double* m2, const double* v2, int dims);

// The Bhattacharyya distance between N(m1, v1) and N(m2, v2), summed over dims dimensions,
// by the very operations of the assignment (so the same bits either way round).
double Bhattacharyya(const double* m1, const double* v1, const double* m2, const double* v2,
                     int dims);

// The divergence of the point (m1, v1) from the codeword (m2, v2) by fit.
double FitDivergence(Fit fit, const double* m1, const double* v1, const double* m2,
                     const double* v2, int dims);

// Assigns every point to its nearest codeword by fit's divergence (the lowest index
// among equals) and sets cost.
void AssignPoints(const GaussianPoints& points, Codebook* book, Fit fit = Fit::kMoments);

// One update of Lloyd's iteration: moves every codeword to the Gaussian that fit finds
// its members' least divergent, keeping book->assign (a codeword without members takes
// the point that diverges most from its own codeword, among those that share it).
void FitCodewords(const GaussianPoints& points, Codebook* book, Fit fit = Fit::kMoments);

// The k-means++ starts besides the splitting one unless told otherwise.
constexpr int32_t kDefaultSeededStarts = 2;

// A codebook of at most k codewords, 1 <= k < points.count(), the best of the splitting
// start and seededStarts k-means++ starts (seeds 1 ... seededStarts): so more starts
// never give a higher total. With a crew, the starts run side by side.
Codebook ClusterGaussians(const GaussianPoints& points, int32_t k,
                          int32_t seededStarts = kDefaultSeededStarts, Fit fit = Fit::kMoments,
                          Crew* crew = nullptr);
