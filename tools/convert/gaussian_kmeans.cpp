#include "gaussian_kmeans.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "assign_kernel.h"
#include "common/splitmix64.h"
#include "exact_math.h"
#include "work_crew.h"

namespace {

constexpr int kSplitIterations = 12;
constexpr int kFinalIterations = 100;
// Lloyd stops once an iteration gains less than this fraction of the total,
constexpr double kConverged = 1e-9;
// or once no more than a kSettledShare-th of the points change their codeword: none
// below 10,000 points (so a model of a few thousand Gaussians a subspace, as en-us's
// 5,376, runs until its assignment stands still or the gain stops, and clusters as
// before this rule), 8 of the 80,000 points of a large model, whose last iterations
// move a few tens of points among neighbouring codewords: stopping there changed the
// benchmark set's KL at L = 256 by a hundred-thousandth of itself (0.790038 against
// 0.790031 when run until still).
constexpr int32_t kSettledShare = 10000;
// A split moves the two halves this many standard deviations apart from the parent.
constexpr double kSplitSpread = 0.25;

// Draws from splitmix64: a fixed sequence per seed.
struct Random : SplitMix64 {
    // Uniform in [0, 1).
    double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
};

// Each point's weighted divergence from its codeword, as the last assignment left it.
using Shares = std::vector<double>;

// The score of a point of mean m and variance v against a codeword (M, V): twice the
// divergence, as c + x . y + r, with c and y the codeword's (ScoreTable), x the point's
// features and r its own term. Per dimension, with p = 1 / v and P = 1 / V:
//   kMoments    log V + (v + (m - M)^2) / V - log v - 1
//               c: log V + M^2 P           x: v + m^2, m         y: P, -2 M P
//               r: -(log v + 1)
//   kPrecision  -log V + (V + (m - M)^2) / v + log v - 1
//               c: -log V                  x: p, -2 m p          y: V + M^2, M
//               r: m^2 p + log v - 1
//   kSymmetric  (v + (m - M)^2) / V + (V + (m - M)^2) / v - 2
//               c: M^2 P                   x: v + m^2, m, p, -2 m p
//               y: P, -2 M P, V + M^2, M   r: m^2 p - 2
// So the assignment takes two products a dimension (four for the symmetric fit), the
// logarithms once a codeword and update. Its cancellation costs about the rounding of
// m^2 / V, which is far below the divergences between a model's Gaussians.
// kBhattacharyya has no such form: its own term is the sum of the point's log
// variances, and it is scored on the direct path (BhattacharyyaBelow).
bool HasForm(Fit fit) {
    return fit != Fit::kBhattacharyya;
}

int FeaturesPerDim(Fit fit) {
    return !HasForm(fit) ? 0 : fit == Fit::kSymmetric ? 4 : 2;
}

// The sum of the logarithms of v's dims values, in order.
double LogSum(const double* v, int dims) {
    double sum = 0;
    for (int d = 0; d < dims; ++d) sum += exact_math::Log(v[d]);
    return sum;
}

// The Bhattacharyya distance between N(m1, v1) and N(m2, v2) as Q + L, with per
// dimension a = (v1 + v2) / 2 and logs the sum of the logarithms of v1 and v2:
//   Q = sum (m1 - m2)^2 / (8a)
//   L = max(0, log(prod a) - logs / 2) / 2
// or +inf where Q alone is not below bound. L is at least 0 (as a is at least
// sqrt(v1 v2); the max keeps the rounding there too), so Q + L rounds to at least Q: a
// distance left out so is not below bound either, and a search for the least one skips
// its logarithm and still finds the same codeword, the first among equals.
double BhattacharyyaBelow(const double* m1, const double* v1, const double* m2, const double* v2,
                          int dims, double logs, double bound) {
    double squares = 0, product = 1;
    for (int d = 0; d < dims; ++d) {
        const double a = 0.5 * v1[d] + 0.5 * v2[d], diff = m1[d] - m2[d];
        squares += diff * diff / a;
        product *= a;
    }
    const double quadratic = 0.125 * squares;
    if (!(quadratic < bound)) return INFINITY;
    double logProduct = exact_math::Log(product);
    if (!std::isfinite(logProduct)) {  // a product beyond the range of a double
        logProduct = 0;
        for (int d = 0; d < dims; ++d) logProduct += exact_math::Log(0.5 * v1[d] + 0.5 * v2[d]);
    }
    return quadratic + 0.5 * std::max(0.0, logProduct - 0.5 * logs);
}

// Each point's features and own term, the same for every start.
struct PointForms {
    int features = 0;
    std::vector<double> x;    // N x features
    std::vector<double> own;  // N
};

PointForms FormsOf(const GaussianPoints& points, Fit fit) {
    const int dims = points.dims, per = FeaturesPerDim(fit);
    PointForms forms;
    forms.features = per * dims;
    forms.x.resize(size_t(points.count()) * size_t(forms.features));
    forms.own.resize(size_t(points.count()));
    for (int32_t i = 0; i < points.count(); ++i) {
        double* x = forms.x.data() + size_t(i) * size_t(forms.features);
        double own = 0;
        for (int d = 0; d < dims; ++d) {
            const double m = points.mean[size_t(i) * dims + d];
            const double v = points.var[size_t(i) * dims + d];
            const double p = 1.0 / v;
            double* at = x + per * d;
            switch (fit) {
                case Fit::kMoments:
                    at[0] = v + m * m;
                    at[1] = m;
                    own -= exact_math::Log(v) + 1.0;
                    break;
                case Fit::kPrecision:
                    at[0] = p;
                    at[1] = -2.0 * m * p;
                    own += m * m * p + exact_math::Log(v) - 1.0;
                    break;
                case Fit::kSymmetric:
                    at[0] = v + m * m;
                    at[1] = m;
                    at[2] = p;
                    at[3] = -2.0 * m * p;
                    own += m * m * p - 2.0;
                    break;
                case Fit::kBhattacharyya:
                    own += exact_math::Log(v);
                    break;
            }
        }
        forms.own[size_t(i)] = own;
    }
    return forms;
}

// The codeword (M, V)'s constant and features; y[f] is feature f.
double CodewordForm(Fit fit, const double* M, const double* V, int dims, double* y) {
    const int per = FeaturesPerDim(fit);
    double c = 0;
    for (int d = 0; d < dims; ++d) {
        const double P = 1.0 / V[d];
        double* at = y + per * d;
        switch (fit) {
            case Fit::kMoments:
                at[0] = P;
                at[1] = -2.0 * M[d] * P;
                c += exact_math::Log(V[d]) + M[d] * M[d] * P;
                break;
            case Fit::kPrecision:
                at[0] = V[d] + M[d] * M[d];
                at[1] = M[d];
                c -= exact_math::Log(V[d]);
                break;
            case Fit::kSymmetric:
                at[0] = P;
                at[1] = -2.0 * M[d] * P;
                at[2] = V[d] + M[d] * M[d];
                at[3] = M[d];
                c += M[d] * M[d] * P;
                break;
            case Fit::kBhattacharyya:
                break;
        }
    }
    return c;
}

void FillTable(const Codebook& book, int dims, Fit fit, ScoreTable* table) {
    const int32_t k = book.size(dims);
    const int features = FeaturesPerDim(fit) * dims;
    table->Resize(k, features);
    double y[8];
    for (int32_t j = 0; j < k; ++j) {
        table->constant[size_t(j)] =
            CodewordForm(fit, &book.mean[size_t(j) * dims], &book.var[size_t(j) * dims], dims, y);
        for (int f = 0; f < features; ++f) {
            table->feature[size_t(f) * size_t(table->stride) + size_t(j)] = y[f];
        }
    }
}

// The direct path: point i's codeword of the least divergence taken one pair at a time
// (the first among equals), for a fit with no dot-product form or a point whose scores
// are not all finite numbers. The Bhattacharyya distance takes the point's own term
// (own) and each codeword's sum of log variances (logs), and no logarithm for a
// codeword whose quadratic part alone reaches the lowest distance so far.
int32_t Direct(const GaussianPoints& points, int32_t i, const Codebook& book, Fit fit, double own,
               const std::vector<double>& logs, double* divergence) {
    const int dims = points.dims;
    const double* m = &points.mean[size_t(i) * dims];
    const double* v = &points.var[size_t(i) * dims];
    double lowest = INFINITY;
    int32_t nearest = 0;
    for (int32_t j = 0; j < book.size(dims); ++j) {
        const double* M = &book.mean[size_t(j) * dims];
        const double* V = &book.var[size_t(j) * dims];
        const double d = fit == Fit::kBhattacharyya
                             ? BhattacharyyaBelow(m, v, M, V, dims, own + logs[size_t(j)], lowest)
                             : FitDivergence(fit, m, v, M, V, dims);
        if (d < lowest) {
            lowest = d;
            nearest = j;
        }
    }
    *divergence = std::max(0.0, lowest);
    return nearest;
}

// What one start reuses from one assignment to the next.
struct Scratch {
    ScoreTable table;
    std::vector<int32_t> nearest;
    std::vector<double> best;
    std::vector<double> logs;  // the direct path's: each codeword's sum of log variances
};

// Assigns every point to its nearest codeword, sets the cost and gives it; moved counts
// the points whose codeword changed (every one when the book had no assignment).
double Assign(const GaussianPoints& points, const PointForms& forms, Codebook* book, Shares* shares,
              Fit fit, Scratch* scratch, int32_t* moved = nullptr) {
    const int32_t n = points.count();
    const bool form = HasForm(fit);
    if (form) {
        FillTable(*book, points.dims, fit, &scratch->table);
        scratch->nearest.resize(size_t(n));
        scratch->best.resize(size_t(n));
        NearestCodewords(scratch->table, forms.x.data(), n, scratch->nearest.data(),
                         scratch->best.data());
    } else {
        const int dims = points.dims;
        scratch->logs.resize(size_t(book->size(dims)));
        for (size_t j = 0; j < scratch->logs.size(); ++j)
            scratch->logs[j] = LogSum(&book->var[j * size_t(dims)], dims);
    }
    const bool had = book->assign.size() == size_t(n);
    book->assign.resize(size_t(n));
    if (shares) shares->resize(size_t(n));
    int32_t changed = 0;
    double cost = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double own = forms.own[size_t(i)];
        int32_t j = 0;
        double divergence = 0;
        if (form && std::isfinite(scratch->best[size_t(i)])) {
            j = scratch->nearest[size_t(i)];
            divergence = std::max(0.0, 0.5 * (scratch->best[size_t(i)] + own));
        } else {
            j = Direct(points, i, *book, fit, own, scratch->logs, &divergence);
        }
        changed += !had || book->assign[size_t(i)] != j;
        book->assign[size_t(i)] = j;
        const double share = points.weight[size_t(i)] * divergence;
        cost += share;
        if (shares) (*shares)[size_t(i)] = share;
    }
    book->cost = cost;
    if (moved) *moved = changed;
    return cost;
}

// The rounds of the symmetric fit's mean and variance, each solved given the other.
constexpr int kSymmetricRounds = 4;

// The Bhattacharyya codeword of one dimension of a cluster. With a = v + V, the part of
// twice a member's distance that moves with the codeword (M, V) is
// w ((m - M)^2 / (2a) + log a - (log V) / 2). Given V the total is least at the mean of
// the members' means weighted by w / a; given M, a Newton step on u = log V, with
// r = V / a and W the members' total weight:
//   H'(u)  = sum w (r - (m - M)^2 r / (2a)) - W / 2
//   H''(u) = sum w (r (1 - r) - (m - M)^2 r (1 - 2r) / (2a))
// where H'' > 0, else one unit downhill; at most kMostLogStep either way, halved until it
// lowers the total (kHalvings times at most) and dropped otherwise.
constexpr int kBhattacharyyaRounds = 8;
constexpr double kMostLogStep = 2.0;
constexpr int kHalvings = 8;

struct Member {
    double mean, var, weight;
};

// The members' total of the parts above at the codeword (mean, var).
double BhattacharyyaTotal(const std::vector<Member>& members, double mean, double var) {
    double sum = 0, weight = 0;
    for (const Member& x : members) {
        const double diff = x.mean - mean, a = x.var + var;
        sum += x.weight * (diff * diff / (2.0 * a) + exact_math::Log(a));
        weight += x.weight;
    }
    return sum - 0.5 * weight * exact_math::Log(var);
}

// Fits (mean, var) to the members, from the better of the codeword as it stands and the
// moments' codeword, each step kept only where it lowers the total: so the total at the
// result is never above that at either.
void FitBhattacharyya(const std::vector<Member>& members, double* mean, double* var) {
    double weight = 0, sumMean = 0;
    for (const Member& x : members) {
        weight += x.weight;
        sumMean += x.weight * x.mean;
    }
    const double momentMean = sumMean / weight;
    double sumVar = 0;
    for (const Member& x : members) {
        const double diff = x.mean - momentMean;
        sumVar += x.weight * (x.var + diff * diff);
    }
    const double momentVar = sumVar / weight;
    double total = BhattacharyyaTotal(members, *mean, *var);
    const double moments = BhattacharyyaTotal(members, momentMean, momentVar);
    // A codeword as it stands whose total is not a number gives way to the moments.
    if (moments < total || std::isnan(total)) {
        *mean = momentMean;
        *var = momentVar;
        total = moments;
    }
    for (int round = 0; round < kBhattacharyyaRounds; ++round) {
        double sumShare = 0, sumSharedMean = 0;
        for (const Member& x : members) {
            const double share = x.weight / (x.var + *var);
            sumShare += share;
            sumSharedMean += share * x.mean;
        }
        const double nextMean = sumSharedMean / sumShare;
        const double atMean = BhattacharyyaTotal(members, nextMean, *var);
        if (atMean < total) {
            *mean = nextMean;
            total = atMean;
        }
        double slope = -0.5 * weight, curve = 0;
        for (const Member& x : members) {
            const double diff = x.mean - *mean, a = x.var + *var, r = *var / a;
            const double spread = diff * diff / (2.0 * a);
            slope += x.weight * (r - spread * r);
            curve += x.weight * (r * (1.0 - r) - spread * r * (1.0 - 2.0 * r));
        }
        double step = curve > 0 ? -slope / curve : (slope > 0 ? -1.0 : 1.0);
        step = std::clamp(step, -kMostLogStep, kMostLogStep);
        const double logVar = exact_math::Log(*var);
        for (int halving = 0; halving <= kHalvings; ++halving, step *= 0.5) {
            const double nextVar = exact_math::Exp(logVar + step);
            if (!(nextVar > 0) || std::isinf(nextVar)) continue;
            const double atVar = BhattacharyyaTotal(members, *mean, nextVar);
            if (atVar < total) {
                *var = nextVar;
                total = atVar;
                break;
            }
        }
    }
}

// Each dimension of each codeword with members fitted by FitBhattacharyya, the members
// taken in the order of the points.
void UpdateBhattacharyya(const GaussianPoints& points, Codebook* book,
                         const std::vector<int32_t>& members) {
    const int dims = points.dims;
    const int32_t k = book->size(dims);
    std::vector<size_t> first(size_t(k) + 1, 0);
    for (int32_t j = 0; j < k; ++j)
        first[size_t(j) + 1] = first[size_t(j)] + size_t(members[size_t(j)]);
    std::vector<int32_t> byCodeword(size_t(points.count()));
    std::vector<size_t> fill(first.begin(), first.end() - 1);
    for (int32_t i = 0; i < points.count(); ++i)
        byCodeword[fill[size_t(book->assign[size_t(i)])]++] = i;
    std::vector<Member> cell;
    for (int32_t j = 0; j < k; ++j) {
        if (members[size_t(j)] == 0) continue;
        for (int d = 0; d < dims; ++d) {
            cell.clear();
            for (size_t at = first[size_t(j)]; at < first[size_t(j) + 1]; ++at) {
                const size_t i = size_t(byCodeword[at]);
                cell.push_back(
                    {points.mean[i * dims + d], points.var[i * dims + d], points.weight[i]});
            }
            const size_t t = size_t(j) * dims + d;
            FitBhattacharyya(cell, &book->mean[t], &book->var[t]);
        }
    }
}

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
            // The moments and the Bhattacharyya fit need no precisions.
            if (fit == Fit::kMoments || fit == Fit::kBhattacharyya) continue;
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
    if (fit == Fit::kBhattacharyya) {
        UpdateBhattacharyya(points, book, members);
    } else if (fit == Fit::kPrecision) {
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
    // Empty codewords, in order, each take the next most divergent shared point: the
    // points are put in that order only when a codeword is empty.
    if (std::find(members.begin(), members.end(), 0) == members.end()) return;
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

// Lloyd iterations until the assignment settles (kSettledShare) or the total gains
// too little (kConverged), at most iterations of them; shares are the last
// assignment's.
void Lloyd(const GaussianPoints& points, const PointForms& forms, Codebook* book, int iterations,
           Fit fit, Scratch* scratch, Shares* shares) {
    double cost = Assign(points, forms, book, shares, fit, scratch);
    const int32_t settled = points.count() / kSettledShare;
    for (int it = 0; it < iterations; ++it) {
        Update(points, book, *shares, fit);
        int32_t moved = 0;
        const double next = Assign(points, forms, book, shares, fit, scratch, &moved);
        const bool done = moved <= settled || !(next < cost - kConverged * cost);
        cost = next;
        if (done) break;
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
Codebook Splitting(const GaussianPoints& points, const PointForms& forms, int32_t k, Fit fit) {
    const int dims = points.dims;
    Scratch scratch;
    Codebook book = Whole(points, fit);
    Shares shares;
    Assign(points, forms, &book, &shares, fit, &scratch);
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
        Lloyd(points, forms, &book, kSplitIterations, fit, &scratch, &shares);
    }
    Lloyd(points, forms, &book, kFinalIterations, fit, &scratch, &shares);
    return book;
}

// k-means++: each next codeword is a point drawn with chance in proportion to its
// weighted divergence from the codewords so far: one draw a codeword, the chances
// walked in order. The divergence from the new codeword is its score in dot-product
// form, so no logarithm is taken a pair; a fit without one takes the direct path.
Codebook Seeding(const GaussianPoints& points, const PointForms& forms, int32_t k, uint64_t seed,
                 Fit fit) {
    const int dims = points.dims;
    const int32_t n = points.count();
    const int features = forms.features;
    const bool form = HasForm(fit);
    Random random{{seed}};
    Codebook book;
    std::vector<double> nearest(size_t(n), INFINITY);
    std::vector<double> chance(points.weight);
    double y[8];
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
        const double constant = form ? CodewordForm(fit, m, v, dims, y) : 0.0;
        for (int32_t i = 0; i < n; ++i) {
            const double* mi = &points.mean[size_t(i) * dims];
            const double* vi = &points.var[size_t(i) * dims];
            double div = 0;
            if (form) {
                const double* x = forms.x.data() + size_t(i) * size_t(features);
                double score = constant;
                for (int f = 0; f < features; ++f) score = score + x[f] * y[f];
                div = std::isfinite(score) ? std::max(0.0, 0.5 * (score + forms.own[size_t(i)]))
                                           : FitDivergence(fit, mi, vi, m, v, dims);
            } else {
                // The direct path: the pick's own term is its sum of log variances, and
                // a distance not below the nearest so far leaves that unchanged.
                div = BhattacharyyaBelow(mi, vi, m, v, dims,
                                         forms.own[size_t(i)] + forms.own[size_t(pick)],
                                         nearest[size_t(i)]);
            }
            // A point's divergence from itself is 0, whatever the form's rounding.
            nearest[size_t(i)] = i == pick ? 0.0 : std::min(nearest[size_t(i)], div);
            chance[size_t(i)] = points.weight[size_t(i)] * nearest[size_t(i)];
        }
    }
    Scratch scratch;
    Shares shares;
    Lloyd(points, forms, &book, kFinalIterations, fit, &scratch, &shares);
    return book;
}

}  // namespace

double Divergence(const double* m1, const double* v1, const double* m2, const double* v2,
                  int dims) {
    double sum = 0;
    for (int d = 0; d < dims; ++d) {
        const double diff = m1[d] - m2[d];
        sum += 0.5 * (exact_math::Log(v2[d] / v1[d]) + (v1[d] + diff * diff) / v2[d] - 1.0);
    }
    return sum;
}

double Bhattacharyya(const double* m1, const double* v1, const double* m2, const double* v2,
                     int dims) {
    return BhattacharyyaBelow(m1, v1, m2, v2, dims, LogSum(v1, dims) + LogSum(v2, dims), INFINITY);
}

double FitDivergence(Fit fit, const double* m1, const double* v1, const double* m2,
                     const double* v2, int dims) {
    switch (fit) {
        case Fit::kMoments:
            return Divergence(m1, v1, m2, v2, dims);
        case Fit::kPrecision:
            return Divergence(m2, v2, m1, v1, dims);
        case Fit::kSymmetric:
            return Divergence(m1, v1, m2, v2, dims) + Divergence(m2, v2, m1, v1, dims);
        case Fit::kBhattacharyya:
            return Bhattacharyya(m1, v1, m2, v2, dims);
    }
    return 0;
}

void AssignPoints(const GaussianPoints& points, Codebook* book, Fit fit) {
    Scratch scratch;
    book->assign.clear();
    Assign(points, FormsOf(points, fit), book, nullptr, fit, &scratch);
}

void FitCodewords(const GaussianPoints& points, Codebook* book, Fit fit) {
    const int dims = points.dims;
    Shares shares(size_t(points.count()));
    for (int32_t i = 0; i < points.count(); ++i) {
        const size_t j = size_t(book->assign[size_t(i)]), at = size_t(i) * dims;
        shares[size_t(i)] = points.weight[size_t(i)] *
                            FitDivergence(fit, &points.mean[at], &points.var[at],
                                          &book->mean[j * dims], &book->var[j * dims], dims);
    }
    Update(points, book, shares, fit);
}

Codebook ClusterGaussians(const GaussianPoints& points, int32_t k, int32_t seededStarts, Fit fit,
                          Crew* crew) {
    const PointForms forms = FormsOf(points, fit);
    std::vector<Codebook> books(size_t(1 + std::max(0, seededStarts)));
    auto start = [&](int32_t s) {
        books[size_t(s)] =
            s == 0 ? Splitting(points, forms, k, fit) : Seeding(points, forms, k, uint64_t(s), fit);
    };
    if (crew != nullptr) {
        crew->ForEach(int32_t(books.size()), start);
    } else {
        for (int32_t s = 0; s < int32_t(books.size()); ++s) start(s);
    }
    size_t best = 0;
    for (size_t s = 1; s < books.size(); ++s) {
        if (books[s].cost < books[best].cost) best = s;
    }
    return std::move(books[best]);
}
