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

// The codeword of the lowest score, twice the divergence less the terms of the point
// alone; the first among equals. Dims and the fit are known when compiled, so the loop
// over codewords runs without an inner loop or a branch; the sums are taken in the same
// order either way. Per dimension, with d the difference of the means, the point's
// variance v and the codeword's V:
//   kMoments    log V + (v + d^2) / V        (+ the point's -log v - 1)
//   kPrecision  -log V + (V + d^2) / v       (+ the point's log v - 1)
//   kSymmetric  (v + d^2) / V + (V + d^2) / v  (+ the point's -2)
template <int Dims, Fit F>
int32_t Nearest(const double* m, const double* v, const double* mean, const double* var,
                const double* logVar, const double* invVar, int32_t k, double* best) {
    double invPoint[Dims];
    for (int d = 0; d < Dims; ++d) invPoint[d] = 1.0 / v[d];
    double lowest = INFINITY;
    int32_t nearest = 0;
    for (int32_t j = 0; j < k; ++j) {
        double score = 0;
        for (int d = 0; d < Dims; ++d) {
            const size_t t = size_t(j) * Dims + d;
            const double diff = m[d] - mean[t];
            const double square = diff * diff;
            if constexpr (F == Fit::kMoments) {
                score += logVar[t] + (v[d] + square) * invVar[t];
            } else if constexpr (F == Fit::kPrecision) {
                score += (var[t] + square) * invPoint[d] - logVar[t];
            } else {
                score += (v[d] + square) * invVar[t] + (var[t] + square) * invPoint[d];
            }
        }
        if (score < lowest) {
            lowest = score;
            nearest = j;
        }
    }
    *best = lowest;
    return nearest;
}

template <Fit F>
int32_t NearestOf(int dims, const double* m, const double* v, const Codebook& book,
                  const double* logVar, const double* invVar, double* best) {
    const int32_t k = book.size(dims);
    return dims == 1
               ? Nearest<1, F>(m, v, book.mean.data(), book.var.data(), logVar, invVar, k, best)
               : Nearest<2, F>(m, v, book.mean.data(), book.var.data(), logVar, invVar, k, best);
}

// The terms of Nearest's score that belong to the point alone, summed over its dimensions.
double OwnTerms(Fit fit, const double* v, int dims) {
    double own = 0;
    for (int d = 0; d < dims; ++d) {
        switch (fit) {
            case Fit::kMoments:
                own += std::log(v[d]) + 1.0;
                break;
            case Fit::kPrecision:
                own += 1.0 - std::log(v[d]);
                break;
            case Fit::kSymmetric:
                own += 2.0;
                break;
        }
    }
    return own;
}

// The divergence of the point (m1, v1) from the codeword (m2, v2) by fit.
double FitDivergence(Fit fit, const double* m1, const double* v1, const double* m2,
                     const double* v2, int dims) {
    switch (fit) {
        case Fit::kMoments:
            return Divergence(m1, v1, m2, v2, dims);
        case Fit::kPrecision:
            return Divergence(m2, v2, m1, v1, dims);
        case Fit::kSymmetric:
            return Divergence(m1, v1, m2, v2, dims) + Divergence(m2, v2, m1, v1, dims);
    }
    return 0;
}

double Assign(const GaussianPoints& points, Codebook* book, Shares* shares, Fit fit) {
    const int dims = points.dims;
    // Per codeword: log variance and inverse variance of each dimension.
    std::vector<double> logVar(book->var.size()), invVar(book->var.size());
    for (size_t t = 0; t < book->var.size(); ++t) {
        logVar[t] = std::log(book->var[t]);
        invVar[t] = 1.0 / book->var[t];
    }
    const auto nearestOf = fit == Fit::kMoments     ? NearestOf<Fit::kMoments>
                           : fit == Fit::kPrecision ? NearestOf<Fit::kPrecision>
                                                    : NearestOf<Fit::kSymmetric>;
    book->assign.resize(size_t(points.count()));
    if (shares) shares->assign(size_t(points.count()), 0.0);
    double cost = 0;
    for (int32_t i = 0; i < points.count(); ++i) {
        const double* m = &points.mean[size_t(i) * dims];
        const double* v = &points.var[size_t(i) * dims];
        double best = 0;
        const int32_t nearest = nearestOf(dims, m, v, *book, logVar.data(), invVar.data(), &best);
        const double divergence = std::max(0.0, 0.5 * (best - OwnTerms(fit, v, dims)));
        book->assign[size_t(i)] = nearest;
        cost += points.weight[size_t(i)] * divergence;
        if (shares) (*shares)[size_t(i)] = points.weight[size_t(i)] * divergence;
    }
    book->cost = cost;
    return cost;
}

// The rounds of the symmetric fit's mean and variance, each solved given the other.
constexpr int kSymmetricRounds = 4;

// Moves every codeword to the Gaussian that minimizes its members' divergence (Fit). A
// codeword left without members takes the point that diverges most from its own
// codeword, among those that share their codeword with others.
void Update(const GaussianPoints& points, Codebook* book, const Shares& shares, Fit fit) {
    const int dims = points.dims;
    const int32_t k = book->size(dims);
    const size_t cells = book->mean.size();
    std::vector<double> total(size_t(k), 0.0), sumMean(cells, 0.0), sumPrecision(cells, 0.0),
        sumPreciseMean(cells, 0.0);
    std::vector<int32_t> members(size_t(k), 0);
    for (int32_t i = 0; i < points.count(); ++i) {
        const int32_t j = book->assign[size_t(i)];
        const double w = points.weight[size_t(i)];
        total[size_t(j)] += w;
        ++members[size_t(j)];
        for (int d = 0; d < dims; ++d) {
            const size_t t = size_t(j) * dims + d, at = size_t(i) * dims + d;
            sumMean[t] += w * points.mean[at];
            sumPrecision[t] += w / points.var[at];
            sumPreciseMean[t] += w * points.mean[at] / points.var[at];
        }
    }
    auto filled = [&](size_t t) { return total[t / size_t(dims)] > 0; };
    // The moments: the mean of the means, then the spread about it.
    auto momentVars = [&] {
        std::vector<double> sumVar(cells, 0.0);
        for (int32_t i = 0; i < points.count(); ++i) {
            const int32_t j = book->assign[size_t(i)];
            const double w = points.weight[size_t(i)];
            for (int d = 0; d < dims; ++d) {
                const size_t t = size_t(j) * dims + d, at = size_t(i) * dims + d;
                const double diff = points.mean[at] - book->mean[t];
                sumVar[t] += w * (points.var[at] + diff * diff);
            }
        }
        return sumVar;
    };
    if (fit == Fit::kPrecision) {
        for (size_t t = 0; t < cells; ++t) {
            if (!filled(t)) continue;
            book->mean[t] = sumPreciseMean[t] / sumPrecision[t];
            book->var[t] = total[t / size_t(dims)] / sumPrecision[t];
        }
    } else {
        for (size_t t = 0; t < cells; ++t) {
            if (filled(t)) book->mean[t] = sumMean[t] / total[t / size_t(dims)];
        }
        std::vector<double> sumVar = momentVars();
        for (size_t t = 0; t < cells; ++t) {
            if (filled(t)) book->var[t] = sumVar[t] / total[t / size_t(dims)];
        }
        // Symmetric: given the means, V^2 = sum w (v + d^2) / sum w / v; given V, the
        // mean weighs each member by w (1 / v + 1 / V). The variance is solved last.
        for (int round = 0; fit == Fit::kSymmetric; ++round) {
            for (size_t t = 0; t < cells; ++t) {
                if (filled(t)) book->var[t] = std::sqrt(sumVar[t] / sumPrecision[t]);
            }
            if (round == kSymmetricRounds) break;
            for (size_t t = 0; t < cells; ++t) {
                if (!filled(t)) continue;
                const double own = total[t / size_t(dims)] / book->var[t];
                book->mean[t] =
                    (sumPreciseMean[t] + sumMean[t] / book->var[t]) / (sumPrecision[t] + own);
            }
            sumVar = momentVars();
        }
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

void Lloyd(const GaussianPoints& points, Codebook* book, int iterations, Fit fit) {
    Shares shares;
    double cost = Assign(points, book, &shares, fit);
    for (int it = 0; it < iterations; ++it) {
        Update(points, book, shares, fit);
        const double next = Assign(points, book, &shares, fit);
        const bool settled = !(next < cost - kConverged * cost);
        cost = next;
        if (settled) break;
    }
}

// One codeword for all points.
Codebook Whole(const GaussianPoints& points, Fit fit) {
    Codebook book;
    book.mean.assign(size_t(points.dims), 0.0);
    book.var.assign(size_t(points.dims), 1.0);
    book.assign.assign(size_t(points.count()), 0);
    Update(points, &book, Shares(size_t(points.count()), 0.0), fit);
    return book;
}

// LBG: from one codeword, split those with the largest totals until there are k.
Codebook Splitting(const GaussianPoints& points, int32_t k, Fit fit) {
    const int dims = points.dims;
    Codebook book = Whole(points, fit);
    Shares shares;
    Assign(points, &book, &shares, fit);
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
        Lloyd(points, &book, kSplitIterations, fit);
        Assign(points, &book, &shares, fit);
    }
    Lloyd(points, &book, kFinalIterations, fit);
    return book;
}

// k-means++: each next codeword is a point drawn with chance in proportion to its
// weighted divergence from the codewords so far.
Codebook Seeding(const GaussianPoints& points, int32_t k, uint64_t seed, Fit fit) {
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
            const double div = FitDivergence(fit, &points.mean[size_t(i) * dims],
                                             &points.var[size_t(i) * dims], m, v, dims);
            nearest[size_t(i)] = std::min(nearest[size_t(i)], div);
            chance[size_t(i)] = points.weight[size_t(i)] * nearest[size_t(i)];
        }
    }
    Lloyd(points, &book, kFinalIterations, fit);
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

void AssignPoints(const GaussianPoints& points, Codebook* book, Fit fit) {
    Assign(points, book, nullptr, fit);
}

Codebook ClusterGaussians(const GaussianPoints& points, int32_t k, int32_t seededStarts, Fit fit) {
    Codebook best = Splitting(points, k, fit);
    for (int32_t start = 1; start <= seededStarts; ++start) {
        Codebook other = Seeding(points, k, uint64_t(start), fit);
        if (other.cost < best.cost) best = std::move(other);
    }
    return best;
}
