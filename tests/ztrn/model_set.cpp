/*
 * Builds a consistent set of inputs from one seeded generator and dumps it as the eight files a
 * run reads. Make sets the header first, then draws tables, maps and priors in a fixed order, so
 * moving, adding or dropping a draw changes whatever is drawn after it. Tests alter the fields in
 * between, and Write puts them out as they stand, without comparing their sizes with the header.
 */
#include "model_set.h"

#include <algorithm>
#include <random>

#include "test_support.h"

namespace ztrntest {

ModelSet ModelSet::Make(int32_t P, int32_t A, int32_t B, int32_t L, uint32_t seed, QprOrder order) {
    std::mt19937 rng(seed);
    ModelSet s;
    s.P() = P;
    s.A() = A;
    s.B() = B;
    s.D() = 2 * B - 1;
    s.L() = L;
    const size_t cells = size_t(s.D()) * size_t(L);
    std::uniform_real_distribution<float> mean(-20.0f, 20.0f), var(0.05f, 4.0f),
        prior(-60.0f, 0.0f);
    for (size_t t = 0; t < cells; ++t) {
        s.means.push_back(mean(rng));
        s.vars.push_back(var(rng));
    }
    for (int32_t i = 0; i < P; ++i) {
        // Rounds 0 to A - 1 take the alloarcs in turn, which leaves none unused when P >= A; the
        // shuffle then scatters them.
        s.level3.push_back(i < A ? i : int32_t(rng() % uint32_t(A)));
    }
    std::shuffle(s.level3.begin(), s.level3.end(), rng);
    for (int64_t k = 0; k < int64_t(P) * B; ++k) s.index.push_back(uint8_t(rng() % uint32_t(L)));
    for (int32_t i = 0; i < P; ++i) s.priors.push_back(prior(rng));
    s.qpr = s.level3;
    if (order == QprOrder::Sorted) std::stable_sort(s.qpr.begin(), s.qpr.end());
    if (order == QprOrder::Shuffled) std::shuffle(s.qpr.begin(), s.qpr.end(), rng);
    for (int32_t a = 0; a < A; ++a) s.level4.push_back(int32_t(rng() % 1000) + 1000);
    return s;
}

void ModelSet::Write(const std::string& dir) const {
    using testsupport::WriteFile;
    WriteFile(dir + "/" + kRanks,
              std::string(reinterpret_cast<const char*>(header.data()), sizeof header));
    WriteFile(dir + "/" + kMeans, Bytes(means));
    WriteFile(dir + "/" + kVars, Bytes(vars));
    WriteFile(dir + "/" + kIndex, Bytes(index));
    WriteFile(dir + "/" + kPriors, Bytes(priors));
    WriteFile(dir + "/" + kLevel3, Bytes(level3));
    WriteFile(dir + "/" + kQpr, Bytes(qpr));
    WriteFile(dir + "/" + kLevel4, Bytes(level4));
}

std::vector<int32_t> Counted(const std::vector<int32_t>& plain) {
    // {5, 0, 2} becomes {3, 6, 1, 3}.
    std::vector<int32_t> counted{int32_t(plain.size())};
    for (int32_t entry : plain) counted.push_back(entry + 1);
    return counted;
}

}  // namespace ztrntest
