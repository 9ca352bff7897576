#include "quantize.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "field_gaussian.h"
#include "gaussian_kmeans.h"
#include "value_rule.h"
#include "work_crew.h"

namespace {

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
// of their bits, with the summed weight of the prototypes that share each (their number
// when every prototype weighs 1) and which one each prototype has.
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
};

Pairs DistinctPairs(const FullSet& set, const int32_t dim[2], int n,
                    const std::vector<double>& weights) {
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
        pairs.weight[u] += weights.empty() ? 1.0 : weights[size_t(i)];
    }
    return pairs;
}

// The pairs of a subspace that are no proper Gaussian in some dimension, grouped by
// what they are there: which dimensions are improper and those dimensions' bits. The
// pairs of a group differ only in their proper dimension, if they have one.
struct ImproperGroup {
    uint32_t mask = 0;  // bit d: dimension d is improper
    Pairs::Key bits{};  // the improper dimensions' fields, the proper ones 0
    std::vector<size_t> members;
    double weight = 0;

    bool Partial(int n) const { return mask != (1u << n) - 1; }
};

std::vector<ImproperGroup> GroupImproper(const Pairs& pairs, std::vector<size_t>* proper) {
    const int n = pairs.n;
    std::vector<ImproperGroup> keys;  // one per improper pair, its one member
    for (size_t u = 0; u < pairs.size(); ++u) {
        ImproperGroup key;
        for (int d = 0; d < n; ++d) {
            if (ProperFields(pairs.Means(u)[d], pairs.Vars(u)[d])) continue;
            key.mask |= 1u << d;
            key.bits[2 * d] = pairs.distinct[u][2 * d];
            key.bits[2 * d + 1] = pairs.distinct[u][2 * d + 1];
        }
        if (key.mask == 0) {
            proper->push_back(u);
            continue;
        }
        key.members.push_back(u);
        key.weight = pairs.weight[u];
        keys.push_back(std::move(key));
    }
    auto before = [](const ImproperGroup& a, const ImproperGroup& b) {
        return a.mask != b.mask ? a.mask < b.mask : a.bits < b.bits;
    };
    // Alike pairs together, each group's members in the order of their bits.
    std::stable_sort(keys.begin(), keys.end(), before);
    std::vector<ImproperGroup> groups;
    for (ImproperGroup& key : keys) {
        if (groups.empty() || before(groups.back(), key)) {
            groups.push_back(std::move(key));
        } else {
            groups.back().members.push_back(key.members[0]);
            groups.back().weight += key.weight;
        }
    }
    // The most frequent first; among equals, in the order of their bits.
    std::stable_sort(
        groups.begin(), groups.end(),
        [](const ImproperGroup& a, const ImproperGroup& b) { return a.weight > b.weight; });
    return groups;
}

// Shares spare codewords out in proportion to each demand and never past it: the whole
// parts of the proportion first, then one more each, in order, while any remain.
std::vector<int32_t> ShareOut(int32_t spare, const std::vector<int64_t>& demand) {
    int64_t total = 0;
    for (int64_t d : demand) total += d;
    std::vector<int32_t> share(demand.size(), 0);
    if (total <= spare) {
        for (size_t g = 0; g < demand.size(); ++g) share[g] = int32_t(demand[g]);
        return share;
    }
    int64_t given = 0;
    for (size_t g = 0; g < demand.size(); ++g) {
        share[g] = int32_t(int64_t(spare) * demand[g] / total);
        given += share[g];
    }
    for (size_t g = 0; g < demand.size() && given < spare; ++g) {
        if (share[g] < demand[g]) {
            ++share[g];
            ++given;
        }
    }
    return share;
}

// k codewords for points, appended to result: the points themselves when there are no
// more of them than k (each stored as cells(p, d) gives), else their clusters, whose
// Gaussians are stored as they are. The dimensions not in dims (the improper dimension
// of a pair of them) are stored as fixed(d). Every point is assigned to the nearest
// codeword as stored; gives each point's codeword.
template <typename Cells, typename Fixed>
std::vector<int32_t> Codewords(const GaussianPoints& points, const int dims[2], int n, int32_t k,
                               const QuantizeOptions& options, Crew* crew, Cells cells, Fixed fixed,
                               SubspaceResult* result) {
    const int32_t first = result->codewords;
    const int pd = points.dims;
    std::vector<int32_t> codeword(size_t(points.count()));
    if (points.count() <= k) {
        for (int32_t p = 0; p < points.count(); ++p) {
            int at = 0;
            for (int d = 0; d < n; ++d) {
                const bool own = at < pd && dims[at] == d;
                const std::pair<float, float> cell = own ? cells(p, d) : fixed(d);
                if (own) ++at;
                result->storedMean.push_back(cell.first);
                result->storedVar.push_back(cell.second);
            }
            ++result->codewords;
            codeword[size_t(p)] = first + p;
        }
        return codeword;
    }
    Codebook book = ClusterGaussians(points, k, options.seededStarts, options.fit, crew);
    constexpr float kMax = std::numeric_limits<float>::max();
    for (int32_t j = 0; j < book.size(pd); ++j) {
        int at = 0;
        for (int d = 0; d < n; ++d) {
            if (at < pd && dims[at] == d) {
                // The codeword's Gaussian as it is (rounded to float32, kept where the
                // expansion gives a proper Gaussian), and the book as stored.
                double& mean = book.mean[size_t(j) * pd + at];
                double& var = book.var[size_t(j) * pd + at];
                const float m = std::clamp(static_cast<float>(mean), -kMax, kMax);
                const float v = std::clamp(static_cast<float>(var), kLeastExpandableVar, kMax);
                result->storedMean.push_back(m);
                result->storedVar.push_back(v);
                mean = m;
                var = v;
                ++at;
            } else {
                const std::pair<float, float> cell = fixed(d);
                result->storedMean.push_back(cell.first);
                result->storedVar.push_back(cell.second);
            }
        }
        ++result->codewords;
    }
    AssignPoints(points, &book, options.fit);
    for (int32_t p = 0; p < points.count(); ++p)
        codeword[size_t(p)] = first + book.assign[size_t(p)];
    return codeword;
}

// More pairs than levels. The pairs that are proper Gaussians in every dimension are
// clustered as the Gaussians they stand for, each codeword stored as its Gaussian's
// mean and variance. A pair improper in some dimension (as a trained model's unused
// density, of variance 0, whose vars field is -inf) cannot be weighed by divergence
// there: the pairs improper alike (the same dimensions, the same bits there) make a
// group with codewords of its own, which keep those fields exactly; where the group's
// pairs have a proper dimension, its codewords cluster that dimension's Gaussians. The
// groups take their codewords out of the levels first, the most frequent first, leaving
// the proper pairs all but a sixty-fourth of them (one at least); the codewords beyond one each are
// shared out in proportion to the distinct pairs. A group left without a codeword loses its
// improper fields (CompareSets counts them): its pairs join the proper ones, the improper dimension
// weighed as the Gaussian of the subspace's proper fields there, or, improper in every
// dimension, take the codeword that keeps most of their fields. So no proper field is
// ever given an improper codeword's value. Where there are proper pairs, the groups
// keep at most a sixty-fourth of the levels (one at least). Gives each distinct pair's codeword.
// The levels over the most that improper groups take where there are proper pairs.
constexpr int32_t kImproperShare = 64;

std::vector<int32_t> Clustered(const Pairs& pairs, int32_t maxLevels,
                               const QuantizeOptions& options, Crew* crew, SubspaceResult* result) {
    const int n = pairs.n;
    std::vector<size_t> proper;
    const std::vector<ImproperGroup> groups = GroupImproper(pairs, &proper);
    const int32_t G = int32_t(groups.size());
    int32_t keep = G;
    if (!proper.empty()) {
        // The proper pairs are what a decoder scores: the groups take no more than a
        // sixty-fourth of the levels (at least one), so that the proper clustering is not
        // starved by many small groups (a model's unused densities, each a group).
        keep = std::min({G, maxLevels - 1, std::max(1, maxLevels / kImproperShare)});
    } else if (G > maxLevels) {
        keep = maxLevels;
        for (int32_t g = keep; g < G; ++g) {
            if (groups[size_t(g)].Partial(n)) keep = maxLevels - 1;
        }
    }

    // The Gaussian that stands in for a dimension where a joining pair is improper: the
    // moments of the proper fields of that dimension (mean 0, variance 1 without any).
    std::array<double, 2> standMean{0.0, 0.0}, standVar{1.0, 1.0};
    for (int d = 0; d < n; ++d) {
        double total = 0, sum = 0, square = 0;
        for (size_t u = 0; u < pairs.size(); ++u) {
            if (!ProperFields(pairs.Means(u)[d], pairs.Vars(u)[d])) continue;
            const double m = FieldMean(pairs.Means(u)[d]);
            total += pairs.weight[u];
            sum += pairs.weight[u] * m;
            square += pairs.weight[u] * (FieldVar(pairs.Vars(u)[d]) + m * m);
        }
        if (total > 0) {
            standMean[size_t(d)] = sum / total;
            standVar[size_t(d)] =
                std::max(square / total - standMean[size_t(d)] * standMean[size_t(d)],
                         double(kLeastExpandableVar));
        }
    }

    // The proper pairs, and those of the groups left out with a proper dimension.
    GaussianPoints base;
    base.dims = n;
    std::vector<size_t> baseMembers = proper, strays;
    for (int32_t g = keep; g < G; ++g) {
        for (size_t u : groups[size_t(g)].members) {
            (groups[size_t(g)].Partial(n) ? baseMembers : strays).push_back(u);
        }
    }
    for (size_t u : baseMembers) {
        base.weight.push_back(pairs.weight[u]);
        for (int d = 0; d < n; ++d) {
            const bool own = ProperFields(pairs.Means(u)[d], pairs.Vars(u)[d]);
            base.mean.push_back(own ? FieldMean(pairs.Means(u)[d]) : standMean[size_t(d)]);
            base.var.push_back(own ? FieldVar(pairs.Vars(u)[d]) : standVar[size_t(d)]);
        }
    }

    // Codewords: one for each kept group and for the proper pairs, the rest shared out.
    std::vector<int64_t> demand;
    demand.push_back(base.count() > 0 ? base.count() - 1 : 0);
    for (int32_t g = 0; g < keep; ++g) {
        const ImproperGroup& group = groups[size_t(g)];
        demand.push_back(group.Partial(n) ? int64_t(group.members.size()) - 1 : 0);
    }
    const int32_t spare = maxLevels - keep - (base.count() > 0 ? 1 : 0);
    const std::vector<int32_t> extra = ShareOut(spare, demand);

    std::vector<int32_t> codeword(pairs.size(), 0);
    if (base.count() > 0) {
        const int all[2] = {0, 1};
        auto cells = [&](int32_t p, int d) {
            const size_t u = baseMembers[size_t(p)];
            if (ProperFields(pairs.Means(u)[d], pairs.Vars(u)[d])) {
                return std::pair{StoredMean(pairs.Means(u)[d]), StoredVar(pairs.Vars(u)[d])};
            }
            constexpr float kMax = std::numeric_limits<float>::max();
            return std::pair{
                std::clamp(static_cast<float>(standMean[size_t(d)]), -kMax, kMax),
                std::clamp(static_cast<float>(standVar[size_t(d)]), kLeastExpandableVar, kMax)};
        };
        auto none = [](int) { return std::pair{0.0f, 1.0f}; };
        const std::vector<int32_t> got =
            Codewords(base, all, n, 1 + extra[0], options, crew, cells, none, result);
        for (size_t p = 0; p < baseMembers.size(); ++p) codeword[baseMembers[p]] = got[p];
    }
    for (int32_t g = 0; g < keep; ++g) {
        const ImproperGroup& group = groups[size_t(g)];
        const size_t lead = group.members[0];
        auto fixed = [&](int d) {
            return std::pair{StoredMean(pairs.Means(lead)[d]), StoredVar(pairs.Vars(lead)[d])};
        };
        if (!group.Partial(n)) {
            result->AddFields(pairs.Means(lead).data(), pairs.Vars(lead).data(), n);
            codeword[lead] = result->codewords - 1;
            continue;
        }
        // Improper in one dimension of two: the other one's Gaussians.
        const int own[2] = {(group.mask & 1u) ? 1 : 0, 0};
        GaussianPoints points;
        points.dims = 1;
        for (size_t u : group.members) {
            points.weight.push_back(pairs.weight[u]);
            points.mean.push_back(FieldMean(pairs.Means(u)[own[0]]));
            points.var.push_back(FieldVar(pairs.Vars(u)[own[0]]));
        }
        auto cells = [&](int32_t p, int d) {
            const size_t u = group.members[size_t(p)];
            return std::pair{StoredMean(pairs.Means(u)[d]), StoredVar(pairs.Vars(u)[d])};
        };
        const std::vector<int32_t> got = Codewords(points, own, n, 1 + extra[size_t(g) + 1],
                                                   options, crew, cells, fixed, result);
        for (size_t p = 0; p < group.members.size(); ++p) codeword[group.members[p]] = got[p];
    }
    // Improper everywhere, left without a codeword: the one that gives back most of the
    // fields, the first among equals.
    for (size_t u : strays) {
        int32_t best = 0, most = -1;
        for (int32_t c = 0; c < result->codewords; ++c) {
            int kept = 0;
            for (int d = 0; d < n; ++d) {
                const size_t t = size_t(c) * n + d;
                kept += WithinOneRounding(ExpandedMean(result->storedMean[t]), pairs.Means(u)[d]);
                kept += WithinOneRounding(ExpandedVar(result->storedVar[t]), pairs.Vars(u)[d]);
            }
            if (kept > most) {
                most = kept;
                best = c;
            }
        }
        codeword[u] = best;
    }
    return codeword;
}

SubspaceResult Work(const FullSet& set, int32_t k, int32_t maxLevels,
                    const QuantizeOptions& options, Crew* crew) {
    SubspaceResult result;
    int32_t dim[2] = {0, 0};
    const int n = SubspaceDims(k, set.dims, dim);
    result.level.assign(size_t(set.count()), 0);
    if (n == 0 || set.count() == 0) {
        result.codewords = 1;
        return result;
    }
    const Pairs pairs = DistinctPairs(set, dim, n, options.weights);
    std::vector<int32_t> codeword(pairs.size());
    if (pairs.size() <= size_t(maxLevels)) {
        // Every pair its own codeword, stored so that it expands back to its bits.
        for (size_t u = 0; u < pairs.size(); ++u) {
            result.AddFields(pairs.Means(u).data(), pairs.Vars(u).data(), n);
            codeword[u] = int32_t(u);
        }
    } else {
        codeword = Clustered(pairs, maxLevels, options, crew, &result);
    }
    for (int32_t i = 0; i < set.count(); ++i) {
        result.level[size_t(i)] = uint8_t(codeword[size_t(pairs.which[size_t(i)])]);
    }
    return result;
}

}  // namespace

void Quantize(const FullSet& set, int32_t maxLevels, DecoderSet* out,
              const QuantizeOptions& options) {
    const int32_t B = IndexBytesFor(set.dims);
    std::vector<SubspaceResult> results(static_cast<size_t>(B));
    Crew crew(options.threads > 0 ? options.threads : QuantizeThreads());
    crew.ForEach(B,
                 [&](int32_t k) { results[size_t(k)] = Work(set, k, maxLevels, options, &crew); });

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

namespace {

// The place of a float on the line of all floats in order, -0 just below +0.
int64_t FloatLine(float x) {
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const int64_t magnitude = int64_t(bits & 0x7fffffffu);
    return (bits >> 31) != 0 ? -magnitude - 1 : magnitude;
}

// Counts back as changed from field unless it has the same bits.
void CountBits(float field, float back, int64_t& changed, int64_t& nans, uint64_t& maxUlps) {
    if (SameBits(field, back)) return;
    ++changed;
    if (std::isnan(field) || std::isnan(back)) {
        ++nans;
        return;
    }
    const int64_t apart = FloatLine(field) - FloatLine(back);
    maxUlps = std::max(maxUlps, uint64_t(apart < 0 ? -apart : apart));
}

}  // namespace

Divergences CompareSets(const FullSet& original, const FullSet& expanded) {
    Divergences result;
    result.fields = int64_t(original.means.size() + original.vars.size());
    result.priors = int64_t(original.priors.size());
    for (size_t t = 0; t < original.means.size(); ++t) {
        CountBits(original.means[t], expanded.means[t], result.fieldsChanged,
                  result.nanFieldsChanged, result.maxFieldUlps);
        CountBits(original.vars[t], expanded.vars[t], result.fieldsChanged, result.nanFieldsChanged,
                  result.maxFieldUlps);
    }
    for (size_t i = 0; i < original.priors.size(); ++i) {
        CountBits(original.priors[i], expanded.priors[i], result.priorsChanged,
                  result.nanPriorsChanged, result.maxPriorUlps);
    }
    const size_t D = size_t(original.dims);
    double sum = 0;
    auto reach = [&](size_t i, size_t d, bool reachable) {
        if (reachable) return true;
        if (result.unreachable++ == 0) {
            result.firstUnreachable = int32_t(i);
            result.firstUnreachableDim = int32_t(d);
        }
        return false;
    };
    for (size_t i = 0; i < original.priors.size(); ++i) {
        double kl = 0;
        bool improper = false;
        for (size_t d = 0; d < D; ++d) {
            const size_t t = i * D + d;
            const float mean = original.means[t], var = original.vars[t];
            const bool meanReached = reach(i, d, MeanReachable(mean));
            const bool varReached = reach(i, d, VarReachable(var));
            if (!ProperFields(mean, var)) {
                improper = true;
                result.improperChanged +=
                    (meanReached && !WithinOneRounding(expanded.means[t], mean)) +
                    (varReached && !WithinOneRounding(expanded.vars[t], var));
                continue;
            }
            if (SameBits(mean, expanded.means[t]) && SameBits(var, expanded.vars[t])) continue;
            const double m1 = FieldMean(mean), v1 = FieldVar(var);
            const double m2 = FieldMean(expanded.means[t]), v2 = FieldVar(expanded.vars[t]);
            kl += Divergence(&m1, &v1, &m2, &v2, 1);
        }
        result.improperPrototypes += improper;
        sum += kl;
        result.max = std::max(result.max, kl);
    }
    if (!original.priors.empty()) result.mean = sum / double(original.priors.size());
    return result;
}
