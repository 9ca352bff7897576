#include "quantize.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "field_gaussian.h"
#include "gaussian_kmeans.h"
#include "value_rule.h"

namespace {

constexpr unsigned kMaxThreads = 2;

// The dimensions of subspace k: {0} for k = 0, else those of 2k - 1 and 2k below D.
int SubspaceDims(int32_t k, int32_t dims, int32_t first[2]) {
    if (k == 0) {
        first[0] = 0;
        return dims > 0 ? 1 : 0;
    }
    first[0] = 2 * k - 1;
    first[1] = 2 * k;
    return first[1] < dims ? 2 : 1;
}

struct SubspaceResult {
    std::vector<float> storedMean;  // codewords x n
    std::vector<float> storedVar;
    std::vector<uint8_t> level;  // per prototype
    int32_t codewords = 0;

    // Appends a codeword stored so that it expands back to the fields mean and var, n
    // values each.
    void AddFields(const float* mean, const float* var, int n) {
        for (int d = 0; d < n; ++d) {
            storedMean.push_back(StoredMean(mean[d]));
            storedVar.push_back(StoredVar(var[d]));
        }
        ++codewords;
    }

    // Appends the codeword of a Gaussian, its mean and variance stored as they are
    // (rounded to float32, kept where the expansion gives a proper Gaussian).
    void AddGaussian(const double* mean, const double* var, int n) {
        constexpr float kMax = std::numeric_limits<float>::max();
        for (int d = 0; d < n; ++d) {
            storedMean.push_back(std::clamp(static_cast<float>(mean[d]), -kMax, kMax));
            storedVar.push_back(std::clamp(static_cast<float>(var[d]), kLeastExpandableVar, kMax));
        }
        ++codewords;
    }
};

// The distinct (means field, vars field) pairs of a subspace of n dimensions, in order
// of their bits, with how many prototypes share each and which one each prototype has.
struct Pairs {
    using Key = std::array<uint32_t, 4>;
    int n = 0;
    std::vector<Key> distinct;
    std::vector<double> weight;
    std::vector<int32_t> which;

    size_t size() const { return distinct.size(); }
    std::array<float, 2> Means(size_t u) const {
        return {std::bit_cast<float>(distinct[u][0]), std::bit_cast<float>(distinct[u][2])};
    }
    std::array<float, 2> Vars(size_t u) const {
        return {std::bit_cast<float>(distinct[u][1]), std::bit_cast<float>(distinct[u][3])};
    }
    // Whether the fields of every dimension stand for a proper Gaussian.
    bool Gaussian(size_t u) const {
        bool gaussian = true;
        for (int d = 0; d < n; ++d) gaussian = gaussian && ProperFields(Means(u)[d], Vars(u)[d]);
        return gaussian;
    }
};

Pairs DistinctPairs(const FullSet& set, const int32_t dim[2], int n) {
    Pairs pairs;
    pairs.n = n;
    const int32_t count = set.count();
    const size_t D = size_t(set.dims);
    std::vector<Pairs::Key> keys(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        Pairs::Key key{};
        for (int d = 0; d < n; ++d) {
            key[2 * d] = std::bit_cast<uint32_t>(set.means[size_t(i) * D + dim[d]]);
            key[2 * d + 1] = std::bit_cast<uint32_t>(set.vars[size_t(i) * D + dim[d]]);
        }
        keys[size_t(i)] = key;
    }
    pairs.distinct = keys;
    std::sort(pairs.distinct.begin(), pairs.distinct.end());
    pairs.distinct.erase(std::unique(pairs.distinct.begin(), pairs.distinct.end()),
                         pairs.distinct.end());
    pairs.which.resize(size_t(count));
    pairs.weight.assign(pairs.size(), 0.0);
    for (int32_t i = 0; i < count; ++i) {
        const size_t u =
            size_t(std::lower_bound(pairs.distinct.begin(), pairs.distinct.end(), keys[size_t(i)]) -
                   pairs.distinct.begin());
        pairs.which[size_t(i)] = int32_t(u);
        pairs.weight[u] += 1.0;
    }
    return pairs;
}

// More pairs than levels. The pairs of fields are clustered as the Gaussians they
// stand for, and a codeword is stored as its Gaussian's mean and variance. Pairs that
// are no proper Gaussian (as a trained model's unused densities, of variance 0) cannot
// be weighed by divergence: they share one codeword of their own, the most frequent of
// them stored so that it expands back exactly, so that such a density stays what it
// was for the decoder; the others are clustered into the codewords left. Gives each
// distinct pair's codeword.
std::vector<int32_t> Clustered(const Pairs& pairs, int32_t maxLevels, SubspaceResult* result) {
    const int n = pairs.n;
    std::vector<size_t> proper, degenerate;
    for (size_t u = 0; u < pairs.size(); ++u) {
        (pairs.Gaussian(u) ? proper : degenerate).push_back(u);
    }
    const int32_t reserved = !degenerate.empty() && maxLevels > 1 ? 1 : 0;
    const int32_t room = maxLevels - reserved;
    GaussianPoints points;
    points.dims = n;
    for (size_t u : proper) {
        points.weight.push_back(pairs.weight[u]);
        for (int d = 0; d < n; ++d) {
            points.mean.push_back(FieldMean(pairs.Means(u)[d]));
            points.var.push_back(FieldVar(pairs.Vars(u)[d]));
        }
    }
    Codebook book;
    if (points.count() > room) {
        book = ClusterGaussians(points, room);
    } else {
        book.mean = points.mean;
        book.var = points.var;
    }
    // The codewords as they are stored, and every point assigned anew to the nearest of
    // those.
    for (int32_t j = 0; j < book.size(n); ++j) {
        result->AddGaussian(&book.mean[size_t(j) * n], &book.var[size_t(j) * n], n);
        for (int d = 0; d < n; ++d) {
            book.mean[size_t(j) * n + d] = result->storedMean.end()[d - n];
            book.var[size_t(j) * n + d] = result->storedVar.end()[d - n];
        }
    }
    std::vector<int32_t> codeword(pairs.size(), 0);
    if (points.count() > 0) {
        AssignPoints(points, &book);
        for (size_t p = 0; p < proper.size(); ++p) codeword[proper[p]] = book.assign[p];
    }
    if (!degenerate.empty()) {
        size_t common = degenerate[0];
        for (size_t u : degenerate) {
            if (pairs.weight[u] > pairs.weight[common]) common = u;
        }
        if (reserved || result->codewords == 0) {
            result->AddFields(pairs.Means(common).data(), pairs.Vars(common).data(), n);
        }
        for (size_t u : degenerate) codeword[u] = result->codewords - 1;
    }
    return codeword;
}

SubspaceResult Work(const FullSet& set, int32_t k, int32_t maxLevels) {
    SubspaceResult result;
    int32_t dim[2] = {0, 0};
    const int n = SubspaceDims(k, set.dims, dim);
    result.level.assign(size_t(set.count()), 0);
    if (n == 0 || set.count() == 0) {
        result.codewords = 1;
        return result;
    }
    const Pairs pairs = DistinctPairs(set, dim, n);
    std::vector<int32_t> codeword(pairs.size());
    if (pairs.size() <= size_t(maxLevels)) {
        // Every pair its own codeword, stored so that it expands back to its bits.
        for (size_t u = 0; u < pairs.size(); ++u) {
            result.AddFields(pairs.Means(u).data(), pairs.Vars(u).data(), n);
            codeword[u] = int32_t(u);
        }
    } else {
        codeword = Clustered(pairs, maxLevels, &result);
    }
    for (int32_t i = 0; i < set.count(); ++i) {
        result.level[size_t(i)] = uint8_t(codeword[size_t(pairs.which[size_t(i)])]);
    }
    return result;
}

}  // namespace

void Quantize(const FullSet& set, int32_t maxLevels, DecoderSet* out) {
    const int32_t B = IndexBytesFor(set.dims);
    std::vector<SubspaceResult> results(static_cast<size_t>(B));
    std::atomic<int32_t> next{0};
    auto worker = [&] {
        for (int32_t k; (k = next.fetch_add(1)) < B;) results[size_t(k)] = Work(set, k, maxLevels);
    };
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    std::vector<std::thread> crew;
    for (unsigned t = 1; t < threads && t < unsigned(B); ++t) crew.emplace_back(worker);
    worker();
    for (std::thread& thread : crew) thread.join();

    int32_t levels = 1;
    for (const SubspaceResult& r : results) levels = std::max(levels, r.codewords);
    const int32_t count = set.count();
    out->dims = set.dims;
    out->indexBytes = B;
    out->levels = levels;
    out->bandMeans.assign(size_t(set.dims) * size_t(levels), 0.0f);
    out->bandVars.assign(size_t(set.dims) * size_t(levels), 0.0f);
    for (int32_t k = 0; k < B; ++k) {
        int32_t dim[2];
        const int n = SubspaceDims(k, set.dims, dim);
        const SubspaceResult& r = results[size_t(k)];
        if (r.storedMean.empty()) continue;  // no prototypes: cells stay 0
        for (int d = 0; d < n; ++d) {
            // Cells past a subspace's codewords repeat its first one; nothing names them.
            for (int32_t l = 0; l < levels; ++l) {
                const size_t from = size_t(l < r.codewords ? l : 0) * n + d;
                out->bandMeans[size_t(dim[d]) * levels + l] = r.storedMean[from];
                out->bandVars[size_t(dim[d]) * levels + l] = r.storedVar[from];
            }
        }
    }
    out->index.assign(size_t(count) * size_t(B), 0);
    for (int32_t i = 0; i < count; ++i) {
        for (int32_t k = 0; k < B; ++k) {
            out->index[size_t(i) * B + k] = results[size_t(k)].level[size_t(i)];
        }
    }
    out->priors.resize(size_t(count));
    for (int32_t i = 0; i < count; ++i) out->priors[size_t(i)] = StoredPrior(set.priors[size_t(i)]);
}

FullSet Expand(const DecoderSet& set) {
    FullSet full;
    full.dims = set.dims;
    const size_t D = size_t(set.dims), B = size_t(set.indexBytes), L = size_t(set.levels);
    full.means.resize(set.priors.size() * D);
    full.vars.resize(set.priors.size() * D);
    full.priors.resize(set.priors.size());
    for (size_t i = 0; i < set.priors.size(); ++i) {
        for (size_t d = 0; d < D; ++d) {
            const size_t t = d * L + set.index[i * B + (d + 1) / 2];
            full.means[i * D + d] = ExpandedMean(set.bandMeans[t]);
            full.vars[i * D + d] = ExpandedVar(set.bandVars[t]);
        }
        full.priors[i] = ExpandPrior(set.priors[i]);
    }
    return full;
}

Divergences CompareSets(const FullSet& original, const FullSet& expanded) {
    Divergences result;
    const size_t D = size_t(original.dims);
    double sum = 0;
    int32_t counted = 0;
    for (size_t i = 0; i < original.priors.size(); ++i) {
        double kl = 0;
        bool defined = true;
        for (size_t d = 0; d < D; ++d) {
            const size_t t = i * D + d;
            if (SameBits(original.means[t], expanded.means[t]) &&
                SameBits(original.vars[t], expanded.vars[t])) {
                continue;
            }
            if (!ProperFields(original.means[t], original.vars[t])) {
                defined = false;
                continue;
            }
            const double m1 = FieldMean(original.means[t]), v1 = FieldVar(original.vars[t]);
            const double m2 = FieldMean(expanded.means[t]), v2 = FieldVar(expanded.vars[t]);
            kl += Divergence(&m1, &v1, &m2, &v2, 1);
        }
        if (!defined) {
            ++result.leftOut;
            continue;
        }
        sum += kl;
        ++counted;
        result.max = std::max(result.max, kl);
    }
    if (counted > 0) result.mean = sum / double(counted);
    return result;
}
