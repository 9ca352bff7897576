// The kernel of assign_kernel.h for lanes of one width. Each kernel's file defines its
// struct Lanes (W doubles: Set1, Load, Store, Add, Mul, Less, Pick, Ramp) in an
// unnamed namespace and includes this there, so that no definition compiled for one
// instruction set is shared with another's file. Nothing here calls a library function.
//
// Lane l of a block of W codewords keeps the lowest score of the codewords l, l + W, ...
// that it has seen, and the first index of it (a later one only when strictly lower);
// two blocks are in flight at once, each with its own lanes. The lanes are then merged
// by (score, index): the lowest score, the lowest index among equals, which is the first
// codeword of the lowest score, as one loop over the codewords in order finds it.

template <int F>
void NearestOfLanes(const double* constant, const double* feature, int32_t stride, const double* x,
                    int32_t n, int32_t* nearest, double* best) {
    using V = typename Lanes::V;
    constexpr int W = Lanes::kWidth;
    const V step = Lanes::Set1(double(2 * W));
    for (int32_t i = 0; i < n; ++i) {
        const double* xi = x + static_cast<long>(i) * F;
        V xs[F];
        for (int f = 0; f < F; ++f) xs[f] = Lanes::Set1(xi[f]);
        V low0 = Lanes::Set1(__builtin_inf()), low1 = low0;
        V at0 = Lanes::Set1(0.0), at1 = at0;
        V j0 = Lanes::Ramp(0.0), j1 = Lanes::Ramp(double(W));
        int32_t j = 0;
        for (; j + 2 * W <= stride; j += 2 * W) {
            V s0 = Lanes::Load(constant + j), s1 = Lanes::Load(constant + j + W);
            for (int f = 0; f < F; ++f) {
                const double* y = feature + static_cast<long>(f) * stride + j;
                s0 = Lanes::Add(s0, Lanes::Mul(xs[f], Lanes::Load(y)));
                s1 = Lanes::Add(s1, Lanes::Mul(xs[f], Lanes::Load(y + W)));
            }
            const auto lower0 = Lanes::Less(s0, low0);
            const auto lower1 = Lanes::Less(s1, low1);
            low0 = Lanes::Pick(lower0, s0, low0);
            at0 = Lanes::Pick(lower0, j0, at0);
            low1 = Lanes::Pick(lower1, s1, low1);
            at1 = Lanes::Pick(lower1, j1, at1);
            j0 = Lanes::Add(j0, step);
            j1 = Lanes::Add(j1, step);
        }
        for (; j < stride; j += W) {
            V s0 = Lanes::Load(constant + j);
            for (int f = 0; f < F; ++f) {
                s0 = Lanes::Add(
                    s0,
                    Lanes::Mul(xs[f], Lanes::Load(feature + static_cast<long>(f) * stride + j)));
            }
            const auto lower0 = Lanes::Less(s0, low0);
            low0 = Lanes::Pick(lower0, s0, low0);
            at0 = Lanes::Pick(lower0, j0, at0);
            j0 = Lanes::Add(j0, Lanes::Set1(double(W)));
        }
        double lows[2 * W], ats[2 * W];
        Lanes::Store(lows, low0);
        Lanes::Store(lows + W, low1);
        Lanes::Store(ats, at0);
        Lanes::Store(ats + W, at1);
        double lowest = lows[0], index = ats[0];
        for (int l = 1; l < 2 * W; ++l) {
            if (lows[l] < lowest || (lows[l] == lowest && ats[l] < index)) {
                lowest = lows[l];
                index = ats[l];
            }
        }
        nearest[i] = static_cast<int32_t>(index);
        best[i] = lowest;
    }
}

void NearestOfTable(int32_t features, const double* constant, const double* feature, int32_t stride,
                    const double* x, int32_t n, int32_t* nearest, double* best) {
    switch (features) {
        case 2:
            NearestOfLanes<2>(constant, feature, stride, x, n, nearest, best);
            break;
        case 4:
            NearestOfLanes<4>(constant, feature, stride, x, n, nearest, best);
            break;
        default:
            NearestOfLanes<8>(constant, feature, stride, x, n, nearest, best);
            break;
    }
}
