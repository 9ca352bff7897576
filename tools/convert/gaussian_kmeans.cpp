#include "gaussian_kmeans.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "common/splitmix64.h"

namespace {

constexpr int kSplitIterations = 12;
constexpr int kFinalIterations = 100;
// Lloyd stops once an iteration gains less than this fraction of the total.
constexpr double kConverged = 1e-9;
// A split moves the two halves this many standard deviations apart from the parent.
constexpr double kSplitSpread = 0.25;

// Draws from splitmix64: a fixed sequence per seed.
struct Random : SplitMix64 {
    // Uniform in [0, 1).
    double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
};

// Each point's weighted divergence from its codeword, as the last assignment left it.
using Shares = std::vector<double>;

// The codeword of the lowest score, the divergence less the terms of the point alone;
// the first among equals. Dims is known when compiled, so the loop over codewords runs
// without an inner loop; the sums are taken in the same order either way.
template <int Dims>
int32_t Nearest(const double* m, const double* v, const double* mean, const double* logVar,
                const double* invVar, int32_t k, double* best) {
    double lowest = INFINITY;
    int32_t nearest = 0;
    for (int32_t j = 0; j < k; ++j) {
        double score = 0;
        for (int d = 0; d < Dims; ++d) {
            const size_t t = size_t(j) * Dims + d;
            const double diff = m[d] - mean[t];
            score += logVar[t] + (v[d] + diff * diff) * invVar[t];
        }
        if (score < lowest) {
            lowest = score;
            nearest = j;
        }
    }
    *best = lowest;
    return nearest;
}

double Assign(const GaussianPoints& points, Codebook* book, Shares* shares) {
    const int dims = points.dims;
    const int32_t k = book->size(dims);
    // Per codeword: log variance and inverse variance of each dimension.
    std::vector<double> logVar(book->var.size()), invVar(book->var.size());
    for (size_t t = 0; t < book->var.size(); ++t) {
        logVar[t] = std::log(book->var[t]);
        invVar[t] = 1.0 / book->var[t];
    }
    book->assign.resize(size_t(points.count()));
    if (shares) shares->assign(size_t(points.count()), 0.0);
    double cost = 0;
    for (int32_t i = 0; i < points.count(); ++i) {
        const double* m = &points.mean[size_t(i) * dims];
        const double* v = &points.var[size_t(i) * dims];
        double best = 0;
        const int32_t nearest =
            dims == 1 ? Nearest<1>(m, v, book->mean.data(), logVar.data(), invVar.data(), k, &best)
                      : Nearest<2>(m, v, book->mean.data(), logVar.data(), invVar.data(), k, &best);
        double own = 0;
        for (int d = 0; d < dims; ++d) own += std::log(v[d]) + 1.0;
        const double divergence = std::max(0.0, 0.5 * (best - own));
        book->assign[size_t(i)] = nearest;
        cost += points.weight[size_t(i)] * divergence;
        if (shares) (*shares)[size_t(i)] = points.weight[size_t(i)] * divergence;
    }
    book->cost = cost;
    return cost;
}

// Moves every codeword to the moments of its members. A codeword left without members
// takes the point that diverges most from its own codeword, among those that share
// their codeword with others.
void Update(const GaussianPoints& points, Codebook* book, const Shares& shares) {
    const int dims = points.dims;
    const int32_t k = book->size(dims);
    std::vector<double> total(size_t(k), 0.0), sumMean(book->mean.size(), 0.0);
    std::vector<int32_t> members(size_t(k), 0);
    for (int32_t i = 0; i < points.count(); ++i) {
        const int32_t j = book->assign[size_t(i)];
        const double w = points.weight[size_t(i)];
        total[size_t(j)] += w;
        ++members[size_t(j)];
        for (int d = 0; d < dims; ++d) {
            sumMean[size_t(j) * dims + d] += w * points.mean[size_t(i) * dims + d];
        }
    }
    for (size_t t = 0; t < book->mean.size(); ++t) {
        if (total[t / dims] > 0) book->mean[t] = sumMean[t] / total[t / dims];
    }
    std::vector<double> sumVar(book->var.size(), 0.0);
    for (int32_t i = 0; i < points.count(); ++i) {
        const int32_t j = book->assign[size_t(i)];
        const double w = points.weight[size_t(i)];
        for (int d = 0; d < dims; ++d) {
            const double diff =
                points.mean[size_t(i) * dims + d] - book->mean[size_t(j) * dims + d];
            sumVar[size_t(j) * dims + d] += w * (points.var[size_t(i) * dims + d] + diff * diff);
        }
    }
    for (size_t t = 0; t < book->var.size(); ++t) {
        if (total[t / dims] > 0) book->var[t] = sumVar[t] / total[t / dims];
    }
    // Empty codewords, in order, each take the next most divergent shared point.
    std::vector<int32_t> order(size_t(points.count()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return shares[size_t(a)] > shares[size_t(b)]; });
    size_t next = 0;
    for (int32_t j = 0; j < k; ++j) {
        if (members[size_t(j)] > 0) continue;
        while (next < order.size() && members[size_t(book->assign[size_t(order[next])])] < 2) {
            ++next;
        }
        if (next == order.size()) break;
        const int32_t i = order[next++];
        --members[size_t(book->assign[size_t(i)])];
        members[size_t(j)] = 1;
        for (int d = 0; d < dims; ++d) {
            book->mean[size_t(j) * dims + d] = points.mean[size_t(i) * dims + d];
            book->var[size_t(j) * dims + d] = points.var[size_t(i) * dims + d];
        }
    }
}

void Lloyd(const GaussianPoints& points, Codebook* book, int iterations) {
    Shares shares;
    double cost = Assign(points, book, &shares);
    for (int it = 0; it < iterations; ++it) {
        Update(points, book, shares);
        const double next = Assign(points, book, &shares);
        const bool settled = !(next < cost - kConverged * cost);
        cost = next;
        if (settled) break;
    }
}

// One codeword at the moments of all points.
Codebook Whole(const GaussianPoints& points) {
    Codebook book;
    book.mean.assign(size_t(points.dims), 0.0);
    book.var.assign(size_t(points.dims), 1.0);
    book.assign.assign(size_t(points.count()), 0);
    Update(points, &book, Shares(size_t(points.count()), 0.0));
    return book;
}

// LBG: from one codeword, split those with the largest totals until there are k.
Codebook Splitting(const GaussianPoints& points, int32_t k) {
    const int dims = points.dims;
    Codebook book = Whole(points);
    Shares shares;
    Assign(points, &book, &shares);
    while (book.size(dims) < k) {
        const int32_t have = book.size(dims);
        std::vector<double> load(size_t(have), 0.0);
        for (int32_t i = 0; i < points.count(); ++i)
            load[size_t(book.assign[size_t(i)])] += shares[size_t(i)];
        std::vector<int32_t> order(static_cast<size_t>(have));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](int32_t a, int32_t b) { return load[size_t(a)] > load[size_t(b)]; });
        const int32_t splits = std::min(have, k - have);
        for (int32_t s = 0; s < splits; ++s) {
            const size_t j = size_t(order[size_t(s)]);
            for (int d = 0; d < dims; ++d) {
                const double step = kSplitSpread * std::sqrt(book.var[j * dims + d]);
                const double mean = book.mean[j * dims + d];
                book.mean[j * dims + d] = mean - step;
                book.mean.push_back(mean + step);
                book.var.push_back(book.var[j * dims + d]);
            }
        }
        Lloyd(points, &book, kSplitIterations);
        Assign(points, &book, &shares);
    }
    Lloyd(points, &book, kFinalIterations);
    return book;
}

// k-means++: each next codeword is a point drawn with chance in proportion to its
// weighted divergence from the codewords so far.
Codebook Seeding(const GaussianPoints& points, int32_t k, uint64_t seed) {
    const int dims = points.dims;
    const int32_t n = points.count();
    Random random{{seed}};
    Codebook book;
    std::vector<double> nearest(size_t(n), INFINITY);
    std::vector<double> chance(points.weight);
    for (int32_t c = 0; c < k; ++c) {
        double sum = 0;
        for (double x : chance) sum += x;
        int32_t pick = 0;
        if (sum > 0) {
            double target = random.Unit() * sum;
            pick = n - 1;
            for (int32_t i = 0; i < n; ++i) {
                if (target < chance[size_t(i)]) {
                    pick = i;
                    break;
                }
                target -= chance[size_t(i)];
            }
        } else {
            break;  // every point already is a codeword
        }
        const double* m = &points.mean[size_t(pick) * dims];
        const double* v = &points.var[size_t(pick) * dims];
        book.mean.insert(book.mean.end(), m, m + dims);
        book.var.insert(book.var.end(), v, v + dims);
        for (int32_t i = 0; i < n; ++i) {
            const double div = Divergence(&points.mean[size_t(i) * dims],
                                          &points.var[size_t(i) * dims], m, v, dims);
            nearest[size_t(i)] = std::min(nearest[size_t(i)], div);
            chance[size_t(i)] = points.weight[size_t(i)] * nearest[size_t(i)];
        }
    }
    Lloyd(points, &book, kFinalIterations);
    return book;
}

}  // namespace

double Divergence(const double* m1, const double* v1, const double* m2, const double* v2,
                  int dims) {
    double sum = 0;
    for (int d = 0; d < dims; ++d) {
        const double diff = m1[d] - m2[d];
        sum += 0.5 * (std::log(v2[d] / v1[d]) + (v1[d] + diff * diff) / v2[d] - 1.0);
    }
    return sum;
}

void AssignPoints(const GaussianPoints& points, Codebook* book) {
    Assign(points, book, nullptr);
}

Codebook ClusterGaussians(const GaussianPoints& points, int32_t k, int32_t seededStarts) {
    Codebook best = Splitting(points, k);
    for (int32_t start = 1; start <= seededStarts; ++start) {
        Codebook other = Seeding(points, k, uint64_t(start));
        if (other.cost < best.cost) best = std::move(other);
    }
    return best;
}
