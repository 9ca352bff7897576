// Clustering of the Gaussians of one subspace (one or two dimensions of a diagonal
// Gaussian) into fewer codewords, losing as little likelihood as possible: a point goes
// to the codeword with the smallest divergence KL(point || codeword), and a codeword is
// the Gaussian that matches the moments of its members (the mean of their means; the
// mean of their variance plus squared mean, less the squared mean), which is the one
// that minimizes the members' total divergence. Lloyd iterations from several starts
// (LBG splitting, and k-means++ seeding with the fixed seeds 1, 2, ...), the lowest
// total kept. All arithmetic is in double, in a fixed order: the result depends only on
// the input.
#pragma once

#include <cstdint>
#include <vector>

struct GaussianPoints {
    int dims = 1;                // 1 or 2
    std::vector<double> mean;    // N x dims
    std::vector<double> var;     // N x dims, each positive and finite
    std::vector<double> weight;  // N, positive: how many prototypes share the point

    int32_t count() const { return static_cast<int32_t>(weight.size()); }
};

struct Codebook {
    std::vector<double> mean;     // K x dims
    std::vector<double> var;      // K x dims
    std::vector<int32_t> assign;  // N: each point's codeword
    double cost = 0;              // sum over points of weight x KL(point || codeword)

    int32_t size(int dims) const { return static_cast<int32_t>(mean.size()) / dims; }
};

// KL(N(m1, v1) || N(m2, v2)) summed over dims dimensions.
double Divergence(const double* m1, const double* v1, const double* m2, const double* v2, int dims);

// Assigns every point to its nearest codeword (the lowest index among equals) and sets
// cost.
void AssignPoints(const GaussianPoints& points, Codebook* book);

// The k-means++ starts besides the splitting one unless told otherwise.
constexpr int32_t kDefaultSeededStarts = 2;

// A codebook of at most k codewords, 1 <= k < points.count(), the best of the splitting
// start and seededStarts k-means++ starts (seeds 1 ... seededStarts): so more starts
// never give a higher total.
Codebook ClusterGaussians(const GaussianPoints& points, int32_t k,
                          int32_t seededStarts = kDefaultSeededStarts);
