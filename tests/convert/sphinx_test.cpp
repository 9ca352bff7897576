// from-sphinx and to-sphinx on small Sphinx models built here: the layout of the
// imported prototypes and maps, priors from mixture weights, an export that gives the
// model back (the means byte for byte, the variances as the reciprocal allows), the
// fields turned back into means and variances, and a clear refusal of every malformed
// file.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "convert_run.h"
#include "model/output_set.h"
#include "model/prots_file.h"
#include "model/weights_file.h"
#include "sphinx_fixture.h"
#include "sphinx_params.h"
#include "value_rule.h"

namespace {

#if defined(_WIN32)
// What the POSIX parts of some tests need.
constexpr const char* kPipeIsPosix = "its pipe part: a pipe as a file name, through a POSIX shell";
#endif

using converttest::ConvertRun;
using converttest::GaussianValue;
using converttest::SphinxFile;
using testsupport::RunResult;

// With these sizes a means or variances file holds 2 x 3 x (3 + 2) = 30 values, behind 6 leading
// words: codebooks, streams, densities, the two lengths and the count 30. The word indices used
// further down (words[4], words[5], at) rest on this, so a change here must be carried to them.
constexpr int32_t kCodebooks = 2, kDensities = 3;
const std::vector<int32_t> kLengths = {3, 2};
// A base above 0 keeps every variance positive, so each has a finite reciprocal; the smallest,
// 0.5, becomes the field -2.
constexpr float kVarBase = 0.5f;
// Ordered by mixture, then stream, then density, so the weight of c, s, k is at (c * 2 + s) * 3 +
// k. The groups are {1, 2, 1}, {0, 0, 4}, {3, 3, 3} and {5, 0, 0}, with sums 4, 4, 9 and 5:
// unnormalised counts, some of them zero.
const std::vector<float> kWeights = {1, 2, 1, 0, 0, 4, 3, 3, 3, 5, 0, 0};

// The model folder "model": means, variances, mixture weights and two other files.
struct Model {
    SphinxFile means = converttest::Gaussians(kCodebooks, kLengths, kDensities, 0.0f);
    SphinxFile vars = converttest::Gaussians(kCodebooks, kLengths, kDensities, kVarBase);
    SphinxFile mixw = converttest::MixtureWeights(kCodebooks, 2, kDensities, kWeights);
    bool withMixw = true;
    std::string sendump;  // written when not empty

    void Write(const ConvertRun& run) const {
        std::filesystem::create_directory(run / "model");
        run.Write("model/means", means.Bytes());
        run.Write("model/variances", vars.Bytes());
        if (withMixw) run.Write("model/mixture_weights", mixw.Bytes());
        if (!sendump.empty()) run.Write("model/sendump", sendump);
        run.Write("model/mdef", "0.3\n2 n_base\n");
        run.Write("model/feat.params", "-feat 1s_c_d_dd\n");
    }
};

// from-sphinx of the model with sendump in place of mixture_weights, into out.
RunResult ImportWithSendump(ConvertRun& run, const std::string& sendump, const char* out) {
    Model model;
    model.withMixw = false;
    model.sendump = sendump;
    model.Write(run);
    return run.Convert({"from-sphinx", "model", out});
}

// A failed read is reported with EXPECT_TRUE, since the ASSERT macros return without a value and
// cannot be used in a function that returns one. The caller then goes on with whatever the set
// holds.
FullSet ReadSet(const ConvertRun& run, const std::string& name) {
    FullSet set;
    const Outcome read = ReadFullSet(run / name, set);
    EXPECT_TRUE(read.ok()) << read.reason;
    return set;
}

// The weight that comes out of storing w as 2 x ln(w) in float32 and expanding it with exp(stored
// / 2). The rounding to float32 in between is part of the result, because callers compare exactly.
// For w = 2 / 4 the stored value is about -1.386, which expands to about 0.5; for w = 0 the
// logarithm is -infinity and the weight 0.
float ExpandedWeight(double w) {
    const float stored = float(2.0 * std::log(w));
    return stored == -INFINITY ? 0.0f : float(std::exp(0.5 * double(stored)));
}

TEST(FromSphinx, APrototypePerDensityAndAnAlloarcPerCodebook) {
    ConvertRun run;
    Model().Write(run);
    const RunResult r = run.Convert({"from-sphinx", "model", "full"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int32_t s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        const std::string stem = "full/stream" + std::to_string(s);
        const FullSet set = ReadSet(run, stem + ".prots");
        ASSERT_EQ(set.count(), kCodebooks * kDensities);
        ASSERT_EQ(set.dims, kLengths[size_t(s)]);
        for (int32_t c = 0; c < kCodebooks; ++c) {
            // Weights are normalised within one codebook and stream, not over the whole file:
            // codebook 0 of stream 0 has the sum 4 and so the weights 0.25, 0.5 and 0.25.
            double sum = 0;
            for (int32_t k = 0; k < kDensities; ++k) sum += kWeights[size_t((c * 2 + s) * 3 + k)];
            for (int32_t k = 0; k < kDensities; ++k) {
                // Prototypes run through the densities of codebook 0 and then those of codebook 1,
                // so density 2 of codebook 1 is prototype 5.
                const size_t i = size_t(c * kDensities + k);
                // The fields of tamrill's output: mean x (-0.5), -(1 / variance).
                for (int32_t d = 0; d < set.dims; ++d) {
                    EXPECT_EQ(set.means[i * set.dims + d], GaussianValue(0, c, s, k, d) * -0.5f);
                    EXPECT_EQ(set.vars[i * set.dims + d],
                              -(1.0f / GaussianValue(kVarBase, c, s, k, d)));
                }
                EXPECT_EQ(set.priors[i],
                          ExpandedWeight(kWeights[size_t((c * 2 + s) * 3 + k)] / sum))
                    << c << " " << k;
            }
        }
        std::string map;
        // The counted form of a map: the number of prototypes, 6, then for each prototype the
        // number of its codebook, counted from 1.
        for (int32_t entry : {6, 1, 1, 1, 2, 2, 2}) PutInt32(map, entry);
        EXPECT_EQ(run.Read(stem + ".map"), map);
    }
    // Streams are numbered from 0, so two streams end at stream1.
    EXPECT_FALSE(testsupport::FileExists(run / "full/stream2.prots"));
}

// The weights file of each stream holds the densities' mixture weights scaled to a mean
// of 1, as quantize --weights reads them: a weight of 0 as the least normal float32 (a
// weights file holds none that is not positive), and a stream of weights 0 alone as 1s.
TEST(FromSphinx, TheWeightsFilesHoldOnlyPositiveWeights) {
    std::vector<float> zeros = kWeights;
    for (size_t c = 0; c < 2; ++c)
        for (size_t k = 0; k < 3; ++k) zeros[(c * 2 + 1) * 3 + k] = 0.0f;
    for (const std::vector<float>& values : {kWeights, zeros}) {
        ConvertRun run;
        Model model;
        model.mixw = converttest::MixtureWeights(kCodebooks, 2, kDensities, values);
        model.Write(run);
        const RunResult r = run.Convert({"from-sphinx", "model", "full"});
        ASSERT_EQ(r.status, 0) << r.err;
        for (int32_t s = 0; s < 2; ++s) {
            SCOPED_TRACE(s);
            std::vector<double> usage;
            double total = 0;
            for (int32_t c = 0; c < kCodebooks; ++c) {
                for (int32_t k = 0; k < kDensities; ++k) {
                    usage.push_back(values[size_t((c * 2 + s) * 3 + k)]);
                    total += usage.back();
                }
            }
            std::vector<double> expected;
            for (double u : usage) {
                expected.push_back(total == 0
                                       ? 1.0
                                       : std::max(double(float(u / (total / 6))),
                                                  double(std::numeric_limits<float>::min())));
            }
            std::vector<double> weights;
            const std::string path = run / ("full/stream" + std::to_string(s) + ".weights");
            const Outcome read = ReadWeights(path, kCodebooks * kDensities, weights);
            ASSERT_TRUE(read.ok()) << read.reason;
            EXPECT_EQ(weights, expected);
        }
    }
}

// Without one weight per density of each codebook the stored prior is 0: weight 1.
TEST(FromSphinx, PriorsAreOneWithoutMatchingMixtureWeights) {
    // Both ways to have no usable weights: none in the folder, and a file of 5 mixtures that is
    // sound in itself but does not fit 2 codebooks. Neither is an error.
    for (bool present : {false, true}) {
        SCOPED_TRACE(present);
        ConvertRun run;
        Model model;
        model.withMixw = present;
        // 5 mixtures x 2 streams x 3 densities need the 30 values given.
        model.mixw = converttest::MixtureWeights(5, 2, kDensities, std::vector<float>(30, 1.0f));
        model.Write(run);
        const RunResult r = run.Convert({"from-sphinx", "model", "full"});
        ASSERT_EQ(r.status, 0) << r.err;
        // The remark about the shapes must appear exactly when a file with the wrong shape is
        // there; its absence alone is passed over without this remark.
        EXPECT_EQ(r.err.find("5 mixtures of 2 streams of 3 densities, where the means have 2 "
                             "codebooks of 2 streams of 3 densities: stored priors 0") !=
                      std::string::npos,
                  present)
            << r.err;
        const FullSet set = ReadSet(run, "full/stream1.prots");
        // A stored prior of 0 expands to exp(0) = 1 for each of the 6 prototypes.
        EXPECT_EQ(set.priors, std::vector<float>(6, 1.0f));
    }
}

// A sendump of one senone per codebook, with weights from 0 (byte 255 stands for
// 1.0001^-261120) to 1, and the same weights as mixture weights: the float32 of
// 1.0001^-(byte x 1024), senone by senone.
converttest::SendumpFile SmallSendump() {
    converttest::SendumpFile dump;
    dump.densities = kDensities;
    dump.senones = kCodebooks;
    dump.data = {0, 7, 3, 255, 20, 1, 9, 9, 0, 40, 2, 200};
    return dump;
}

SphinxFile SendumpAsMixtureWeights(const converttest::SendumpFile& dump) {
    std::vector<float> values;
    for (int32_t n = 0; n < dump.senones; ++n)
        for (int32_t s = 0; s < 2; ++s)
            for (int32_t k = 0; k < dump.densities; ++k) {
                const uint8_t b = dump.data[size_t((s * dump.densities + k) * dump.senones + n)];
                values.push_back(float(std::pow(1.0001, -1024.0 * b)));
            }
    return converttest::MixtureWeights(dump.senones, 2, dump.densities, values);
}

// Where there is no mixture_weights file the weights of sendump are taken the same way,
// in either byte order: the same prots, bit for bit, as from the mixture weights that the
// sendump stands for, and the report names the file read.
TEST(FromSphinx, SendumpGivesThePriorsItsMixtureWeightsGive) {
    ConvertRun mixw;
    Model fromMixw;
    fromMixw.mixw = SendumpAsMixtureWeights(SmallSendump());
    fromMixw.Write(mixw);
    const RunResult m = mixw.Convert({"from-sphinx", "model", "full"});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.err, "");
    EXPECT_NE(m.out.find("prior weights: from model/mixture_weights\n"), std::string::npos);
    const FullSet set = ReadSet(mixw, "full/stream1.prots");
    EXPECT_NE(set.priors, std::vector<float>(6, 1.0f));
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped);
        ConvertRun run;
        Model model;
        model.withMixw = false;
        converttest::SendumpFile dump = SmallSendump();
        dump.swapped = swapped;
        model.sendump = dump.Bytes();
        model.Write(run);
        const RunResult r = run.Convert({"from-sphinx", "model", "full"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("prior weights: from model/sendump\n"), std::string::npos) << r.out;
        for (const char* name : {"full/stream0.prots", "full/stream1.prots"})
            EXPECT_TRUE(run.Read(name) == mixw.Read(name)) << name;
    }
    // A mixture_weights file is the one read when there are both.
    ConvertRun both;
    Model model;
    converttest::SendumpFile other = SmallSendump();
    other.data.assign(12, 0);
    model.mixw = fromMixw.mixw;
    model.sendump = other.Bytes();
    model.Write(both);
    ASSERT_EQ(both.Convert({"from-sphinx", "model", "full"}).status, 0);
    EXPECT_TRUE(both.Read("full/stream1.prots") == mixw.Read("full/stream1.prots"));
}

// Weights that the import does not take leave every prior weight 1, exit 0 and a warning
// that says why.
TEST(FromSphinx, PriorsAreOneWithoutWeightsToTake) {
    converttest::SendumpFile moreSenones = SmallSendump();
    moreSenones.senones = 3;
    moreSenones.data.assign(18, 5);
    converttest::SendumpFile otherDensities = SmallSendump();
    otherDensities.densities = 2;
    otherDensities.data.resize(8);
    converttest::SendumpFile packed = SmallSendump();
    packed.strings[3] = "cluster_count 15";
    packed.data = {1, 2, 3};  // not read
    const struct {
        const char* name;
        std::string sendump;
        const char* warning;
    } cases[] = {
        {"Neither", "",
         "tamrill-convert: model: no mixture_weights or sendump; every prior weight is 1\n"},
        {"MoreSenones", moreSenones.Bytes(),
         "tamrill-convert: model/sendump: 3 senones of 2 streams of 3 densities, where the means "
         "have 2 codebooks of 2 streams of 3 densities, and model/mdef is a text mdef, a form not "
         "read here: stored priors 0\n"},
        {"OtherDensities", otherDensities.Bytes(),
         "tamrill-convert: model/sendump: 2 senones of 2 streams of 2 densities, where the means "
         "have 2 codebooks of 2 streams of 3 densities: stored priors 0\n"},
        {"Packed", packed.Bytes(),
         "tamrill-convert: model/sendump: packed indices (cluster_count 15), a form not read "
         "here: stored priors 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertRun run;
        const RunResult r = ImportWithSendump(run, c.sendump, "full");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.warning);
        EXPECT_NE(r.out.find("prior weights: 1\n"), std::string::npos) << r.out;
        for (const char* name : {"full/stream0.prots", "full/stream1.prots"})
            EXPECT_EQ(ReadSet(run, name).priors, std::vector<float>(6, 1.0f));
        EXPECT_FALSE(std::filesystem::exists(run / "full/stream0.weights"));
    }
}

// A malformed sendump: exit 7, the file and the reason, nothing written; cut at every
// length, always a clean refusal; and from a pipe, the same as from the file.
TEST(FromSphinx, AMalformedSendumpIsRefusedWithItsReason) {
    using converttest::SendumpFile;
    const auto with = [](void (*change)(SendumpFile&)) {
        SendumpFile dump = SmallSendump();
        change(dump);
        return dump.Bytes();
    };
    const std::string good = SmallSendump().Bytes();
    std::string negative = good;
    negative[0] = char(0xFF);  // first length -226 in neither byte order a length
    negative[3] = char(0x80);
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"CutShort", good.substr(0, good.size() - 1),
         "truncated: 11 bytes of weights where 2 streams x 3 densities x 2 senones need 12"},
        {"NoEndOfHeader", good.substr(0, 40),
         "header string 1 has length 24 where 2 bytes are left"},
        {"NotASendump", negative, "not a sendump file (its first length 0x80"},
        {"TrailingBytes", good + "x", "1 bytes after the end of the data"},
        {"NoFeatureCount", with([](SendumpFile& d) { d.strings.pop_back(); }),
         "the header has no feature_count"},
        {"NoClusterCount", with([](SendumpFile& d) { d.strings.erase(d.strings.begin() + 3); }),
         "the header has no cluster_count"},
        {"BadCount", with([](SendumpFile& d) { d.strings.back() = "feature_count 2x"; }),
         "header string \"feature_count 2x\" does not give a positive count"},
        {"KeyTwice", with([](SendumpFile& d) { d.strings.push_back("feature_count 2"); }),
         "header key \"feature_count\" appears twice"},
        {"OtherLogBase", with([](SendumpFile& d) { d.strings.push_back("logbase 1.001"); }),
         "logbase 1.001 where 1.0001 is read"},
        {"OtherShift", with([](SendumpFile& d) { d.strings.push_back("mixw_shift 8"); }),
         "mixw_shift 8 where 10 is read"},
        {"DensitiesDisagree", with([](SendumpFile& d) { d.strings.push_back("mixture_count 4"); }),
         "number of densities 3 where the header gives 4"},
        {"SenonesDisagree", with([](SendumpFile& d) { d.strings.push_back("model_count 1"); }),
         "number of senones 2 where the header gives 1"},
        {"NoSenones", with([](SendumpFile& d) { d.senones = 0; }),
         "number of senones 0 is not positive"},
        {"HugeCounts", with([](SendumpFile& d) {
             d.densities = 0x7FFFFFFF;
             d.senones = 0x7FFFFFFF;
         }),
         "truncated: 12 bytes of weights where 2 streams x 2147483647 densities x 2147483647 "
         "senones need more than 2147483648"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertRun run;
        const RunResult r = ImportWithSendump(run, c.bytes, "out");
        EXPECT_EQ(r.status, 7) << r.err;
        EXPECT_EQ(r.err.rfind(std::string("tamrill-convert: model/sendump: ") + c.message, 0), 0u)
            << r.err;
        EXPECT_FALSE(std::filesystem::exists(run / "out"));
#if !defined(_WIN32)
        // From a pipe: the same refusal (bytes after the data are not counted there).
        run.Write("piped", c.bytes);
        std::filesystem::remove(run / "model/sendump");
        ASSERT_EQ(::symlink("/dev/stdin", (run / "model/sendump").c_str()), 0);
        const RunResult p = testsupport::Run(
            {"/bin/sh", "-c", "cat piped | " + std::string(CONVERT) + " from-sphinx model out"},
            run.dir());
        EXPECT_EQ(p.status, 7) << p.err;
        if (std::string(c.name) != "TrailingBytes") {
            EXPECT_EQ(p.err, r.err);
        }
#endif
    }
    ConvertRun run;
    Model model;
    model.withMixw = false;
    model.Write(run);
    for (size_t length = 0; length < good.size(); ++length) {
        run.Write("model/sendump", good.substr(0, length));
        const RunResult r = run.Convert({"from-sphinx", "model", "out"});
        ASSERT_EQ(r.status, 7) << "cut at " << length << ": " << r.err;
        ASSERT_EQ(r.err.rfind("tamrill-convert: model/sendump: ", 0), 0u) << r.err;
    }
#if defined(_WIN32)
    GTEST_SKIP() << kPipeIsPosix;
#else
    // The whole file from a pipe imports as the file does.
    run.Write("piped", good);
    std::filesystem::remove(run / "model/sendump");
    ASSERT_EQ(::symlink("/dev/stdin", (run / "model/sendump").c_str()), 0);
    const RunResult p = testsupport::Run(
        {"/bin/sh", "-c", "cat piped | " + std::string(CONVERT) + " from-sphinx model full"},
        run.dir());
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_NE(p.out.find("prior weights: from model/sendump\n"), std::string::npos) << p.out;
#endif
}

// A binary mdef built field by field, in either byte order: the layout that
// sphinx_params.h gives, written here on its own. The counts are those of the fields
// unless a test gives others.
struct MdefFile {
    struct Phone {
        int32_t sequence;
        uint8_t base;  // the second attribute byte: a context-dependent phone's base phone
    };
    bool swapped = false;
    int32_t version = 1;
    std::string description = "BEGIN FILE FORMAT DESCRIPTION\nEND FILE FORMAT DESCRIPTION\n";
    std::vector<std::string> basePhones;
    std::vector<Phone> phones;  // the base phones first
    int32_t emitStates = 0, senones = 0, treeNodes = 3;
    std::vector<int16_t> ids;  // each sequence's senones in turn, emitStates of them

    // n_ciphone, n_phone, n_emit_state, n_ci_sen, n_sen, n_tmat, n_sseq, n_ctx,
    // n_cd_tree, sil.
    std::vector<int32_t> Counts() const {
        const int32_t n = int32_t(basePhones.size());
        return {n,
                int32_t(phones.size()),
                emitStates,
                n * emitStates,
                senones,
                n,
                emitStates == 0 ? 0 : int32_t(ids.size()) / emitStates,
                3,
                treeNodes,
                0};
    }
    std::string Bytes() const { return Bytes(Counts(), int32_t(ids.size())); }
    std::string Bytes(const std::vector<int32_t>& counts, int32_t idCount) const {
        std::string out;
        const auto word = [&](uint32_t w) {
            if (swapped) w = __builtin_bswap32(w);
            out.append(reinterpret_cast<const char*>(&w), 4);
        };
        out += swapped ? "FDMB" : "BMDF";
        word(uint32_t(version));
        std::string text = description + '\0';
        text.resize((text.size() + 3) / 4 * 4, '\0');
        word(uint32_t(text.size()));
        out += text;
        for (int32_t count : counts) word(uint32_t(count));
        for (const std::string& name : basePhones) out += name + '\0';
        out.resize((out.size() + 3) / 4 * 4, '\0');
        for (int32_t node = 0; node < treeNodes; ++node) {
            word(uint32_t(node) | 0x00050000u);
            word(uint32_t(node + 7));
        }
        for (size_t p = 0; p < phones.size(); ++p) {
            word(uint32_t(phones[p].sequence));
            word(uint32_t(phones[p].base));
            const bool cd = p >= basePhones.size();
            out += {char(cd ? 1 : 0), char(cd ? phones[p].base : 0), char(cd), char(0)};
        }
        word(uint32_t(idCount));
        for (int16_t id : ids) {
            uint16_t half = uint16_t(id);
            if (swapped) half = uint16_t((half >> 8) | (half << 8));
            out.append(reinterpret_cast<const char*>(&half), 2);
        }
        return out;
    }
};

// Five senones over the two codebooks of a phone each, as the mdef below gives them:
// codebook 0 (base phone "SIL") holds senones 0, 2 and 4, codebook 1 ("AB") 1 and 3.
constexpr int32_t kSenones = 5;
constexpr int32_t kCodebookOf[kSenones] = {0, 1, 0, 1, 0};

MdefFile SmallMdef() {
    MdefFile mdef;
    mdef.basePhones = {"SIL", "AB"};  // seven bytes of names: one byte to the next word
    // Two base phones, then three context-dependent ones, two of base 0 sharing a sequence.
    mdef.phones = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {2, 0}};
    mdef.emitStates = 2;
    mdef.senones = kSenones;
    mdef.ids = {0, 2, 1, 3, 4, 2, 3, 1};
    return mdef;
}

converttest::SendumpFile FiveSenones() {
    converttest::SendumpFile dump;
    dump.densities = kDensities;
    dump.senones = kSenones;
    // stream, density, senone
    dump.data = {0, 9, 3, 40, 200, 5, 5, 5, 5, 5, 255, 0,  30, 1,  2,
                 7, 7, 0, 0,  90,  1, 2, 3, 4, 5, 60,  61, 62, 63, 64};
    return dump;
}

// The model of FiveSenones and mdef in place of mixture_weights.
void WriteMdefModel(const ConvertRun& run, const std::string& mdef) {
    Model model;
    model.withMixw = false;
    model.sendump = FiveSenones().Bytes();
    model.Write(run);
    run.Write("model/mdef", mdef);
}

// Each byte of sendump stands for the float32 nearest 1.0001^-(byte x 1024), and none
// lies within 10^-12 of its value from the midpoint between two floats: a pow that is off
// by a few double ulps in one library or build gives the same float, so the priors
// summed from them are the same bits from any build.
TEST(Sendump, EachByteStandsForTheNearestFloat) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const long double exact = std::pow(1.0001L, -1024.0L * b);
        const float w = Sendump::Weight(uint8_t(b));
        const float beside = std::nextafter(w, exact <= w ? 0.0f : 1.0f);
        const long double midpoint = (static_cast<long double>(w) + beside) / 2;
        EXPECT_LE(std::fabs(exact - w), std::fabs(exact - beside));
        EXPECT_GT(std::fabs(exact - midpoint), 1e-12L * exact);
    }
}

// The mdef reads to each senone's base phone, in either byte order, from a file or a
// pipe; its names and counts as written.
TEST(Mdef, GivesEachSenoneItsBasePhone) {
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped);
        MdefFile file = SmallMdef();
        file.swapped = swapped;
        Mdef mdef;
        std::string why;
        ASSERT_TRUE(ParseMdef(file.Bytes(), &mdef, &why)) << why;
        EXPECT_EQ(mdef.swapped, swapped);
        EXPECT_FALSE(mdef.text || mdef.mixedLengths);
        EXPECT_EQ(mdef.basePhones, 2);
        EXPECT_EQ(mdef.phones, 5);
        EXPECT_EQ(mdef.sequences, 4);
        EXPECT_EQ(mdef.BasePhone(0), "SIL");
        EXPECT_EQ(mdef.BasePhone(1), "AB");
        EXPECT_EQ(mdef.senoneBase, std::vector<int32_t>(kCodebookOf, kCodebookOf + kSenones));

#if !defined(_WIN32)
        // From a pipe, through from-sphinx.
        ConvertRun run;
        run.Write("piped", file.Bytes());
        WriteMdefModel(run, file.Bytes());
        std::filesystem::remove(run / "model/mdef");
        ASSERT_EQ(::symlink("/dev/stdin", (run / "model/mdef").c_str()), 0);
        const RunResult p = testsupport::Run(
            {"/bin/sh", "-c", "cat piped | " + std::string(CONVERT) + " from-sphinx model full"},
            run.dir());
        EXPECT_EQ(p.status, 0) << p.err;
        EXPECT_NE(p.out.find("prior weights: from model/sendump and model/mdef\n"),
                  std::string::npos)
            << p.out;
#endif
    }
    // The text form is told as such, not read.
    Mdef mdef;
    std::string why;
    ASSERT_TRUE(ParseMdef("0.3\n2 n_base\n", &mdef, &why)) << why;
    EXPECT_TRUE(mdef.text);
#if defined(_WIN32)
    GTEST_SKIP() << kPipeIsPosix;
#endif
}

// Where sendump's senones are not the codebooks, a density's weight is the sum of its
// mixture weights over the senones of its codebook in the mdef, normalized over the
// codebook's densities: the priors computed here from the bytes, in senone order. The
// report names both files; each stream's weights file holds the sums scaled to a mean
// of 1, which quantize --weights takes as it is.
TEST(FromSphinx, SendumpAndMdefGiveEachCodebookItsSenonesWeights) {
    const converttest::SendumpFile dump = FiveSenones();
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped);
        ConvertRun run;
        MdefFile mdef = SmallMdef();
        mdef.swapped = swapped;
        WriteMdefModel(run, mdef.Bytes());
        const RunResult r = run.Convert({"from-sphinx", "model", "full"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1),
                  "prior weights: from model/sendump and model/mdef\n");
        for (int32_t s = 0; s < 2; ++s) {
            SCOPED_TRACE(s);
            const std::string stem = "full/stream" + std::to_string(s);
            EXPECT_NE(r.out.find("; weights: " + stem + ".weights\n"), std::string::npos) << r.out;
            std::vector<double> sums(kCodebooks * kDensities, 0.0);
            for (int32_t n = 0; n < kSenones; ++n) {
                for (int32_t k = 0; k < kDensities; ++k) {
                    const uint8_t b = dump.data[size_t((s * kDensities + k) * kSenones + n)];
                    sums[size_t(kCodebookOf[n] * kDensities + k)] +=
                        float(std::pow(1.0001, -1024.0 * b));
                }
            }
            const FullSet set = ReadSet(run, stem + ".prots");
            ASSERT_EQ(set.count(), kCodebooks * kDensities);
            double all = 0;
            for (int32_t c = 0; c < kCodebooks; ++c) {
                const double total =
                    sums[size_t(c * 3)] + sums[size_t(c * 3 + 1)] + sums[size_t(c * 3 + 2)];
                for (int32_t k = 0; k < kDensities; ++k) {
                    const size_t i = size_t(c * kDensities + k);
                    EXPECT_EQ(set.priors[i], ExpandedWeight(sums[i] / total)) << c << " " << k;
                    all += sums[i];
                }
            }
            std::vector<double> weights;
            const Outcome read = ReadWeights(run / (stem + ".weights"), set.count(), weights);
            ASSERT_TRUE(read.ok()) << read.reason;
            for (size_t i = 0; i < weights.size(); ++i)
                EXPECT_EQ(weights[i], double(float(sums[i] / (all / 6)))) << i;
            const RunResult q =
                run.Convert({"quantize", "--levels", "4", "--weights", stem + ".weights",
                             stem + ".prots", stem + ".map", "q" + std::to_string(s)});
            EXPECT_EQ(q.status, 0) << q.err;
        }
    }
    // Where mixture_weights gives the weights, the mdef is not read: a broken one does not
    // matter.
    ConvertRun run;
    Model().Write(run);
    run.Write("model/mdef", "BMDF");
    const RunResult r = run.Convert({"from-sphinx", "model", "full"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("prior weights: from model/mixture_weights\n"), std::string::npos);
}

// An mdef that the import reads and that is malformed is refused as sendump is: exit 7,
// the file and its reason, nothing written; cut at every length, always so.
TEST(FromSphinx, AMalformedMdefIsRefusedWithItsReason) {
    const auto with = [](void (*change)(MdefFile&, std::vector<int32_t>&, int32_t&)) {
        MdefFile mdef = SmallMdef();
        std::vector<int32_t> counts = mdef.Counts();
        int32_t idCount = int32_t(mdef.ids.size());
        change(mdef, counts, idCount);
        return mdef.Bytes(counts, idCount);
    };
    const std::string good = SmallMdef().Bytes();
    std::string other = good;
    other[3] = 'X';
    const size_t namesAt = 12 + 60 + 40;  // the description takes 60 bytes
    ASSERT_EQ(good.substr(namesAt, 4), std::string("SIL\0", 4));
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"NotAnMdef", other,
         "not an mdef (it begins with neither \"BMDF\" nor the text form's \"0.3\" line)"},
        {"Empty", "", "the file ends before its first word"},
        {"OtherVersion", with([](MdefFile& m, auto&, auto&) { m.version = 2; }),
         "format version 2 where 1 is read"},
        {"CutInDescription", good.substr(0, 40),
         "the file ends before its counts (112 bytes with them, 40 there)"},
        {"NegativeCount", with([](MdefFile&, std::vector<int32_t>& c, auto&) { c[5] = -1; }),
         "n_tmat -1 is negative"},
        {"NoSenones", with([](MdefFile&, std::vector<int32_t>& c, auto&) { c[4] = 0; }),
         "n_sen 0 is not positive"},
        {"FewerPhonesThanBasePhones",
         with([](MdefFile&, std::vector<int32_t>& c, auto&) { c[1] = 1; }),
         "n_phone 1 is fewer than n_ciphone 2"},
        {"MoreSenonesThanIds", with([](MdefFile&, std::vector<int32_t>& c, auto&) { c[4] = 9; }),
         "n_sen 9 is more than the 8 senone ids of n_sseq 4 x n_emit_state 2"},
        {"CutInNames", good.substr(0, namesAt + 2),
         "the file ends within the name of base phone 0"},
        {"HugeTree", with([](MdefFile&, std::vector<int32_t>& c, auto&) { c[8] = 0x7FFFFFFF; }),
         "truncated: 104 bytes left at the context tree, which take more than 2147483648"},
        {"CutInPhones", good.substr(0, namesAt + 8 + 24 + 30),
         "truncated: 30 bytes left at the phones, which take 60"},
        {"IdCountDisagrees", with([](MdefFile&, auto&, int32_t& n) { n = 7; }),
         "7 senone ids where n_sseq x n_emit_state gives 8"},
        {"CutInSequences", good.substr(0, good.size() - 1),
         "truncated: 15 bytes left at the senone sequences, which take 16"},
        {"TrailingBytes", good + "x", "1 bytes after the end of the data"},
        {"SequenceBeyond", with([](MdefFile& m, auto&, auto&) { m.phones[4].sequence = 4; }),
         "phone 4 has senone sequence 4, where n_sseq is 4"},
        {"BasePhoneOutOfRange", with([](MdefFile& m, auto&, auto&) { m.phones[3].base = 2; }),
         "phone 3 has base phone 2, where n_ciphone is 2"},
        {"SenoneOutOfRange", with([](MdefFile& m, auto&, auto&) { m.ids[5] = 5; }),
         "senone sequence 2 holds senone 5, where n_sen is 5"},
        {"NegativeSenone", with([](MdefFile& m, auto&, auto&) { m.ids[0] = -1; }),
         "senone sequence 0 holds senone -1, where n_sen is 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertRun run;
        WriteMdefModel(run, c.bytes);
        const RunResult r = run.Convert({"from-sphinx", "model", "out"});
        EXPECT_EQ(r.status, 7) << r.err;
        EXPECT_EQ(r.err, std::string("tamrill-convert: model/mdef: ") + c.message + "\n");
        EXPECT_FALSE(std::filesystem::exists(run / "out"));
    }
    ConvertRun run;
    WriteMdefModel(run, good);
    for (size_t length = 0; length < good.size(); ++length) {
        run.Write("model/mdef", good.substr(0, length));
        const RunResult r = run.Convert({"from-sphinx", "model", "out"});
        ASSERT_EQ(r.status, 7) << "cut at " << length << ": " << r.err;
        ASSERT_EQ(r.err.rfind("tamrill-convert: model/mdef: ", 0), 0u) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(run / "out"));
    // A device of zeros is refused at its first word, within a small address space.
    if (testsupport::kAddressSanitizer) return;
#if defined(_WIN32)
    GTEST_SKIP() << "its last part: a link to /dev/zero under ulimit, POSIX's";
#else
    std::filesystem::remove(run / "model/mdef");
    ASSERT_EQ(::symlink("/dev/zero", (run / "model/mdef").c_str()), 0);
    const RunResult r = testsupport::Run(
        {"/bin/sh", "-c",
         "ulimit -v 1000000; exec " + std::string(CONVERT) + " from-sphinx model out"},
        run.dir());
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.err,
              "tamrill-convert: model/mdef: not an mdef (it begins with neither \"BMDF\" "
              "nor the text form's \"0.3\" line)\n");
#endif
}

// An mdef that is well formed but does not give each senone of sendump a codebook (or is
// missing, or in a form not read here) leaves every prior weight 1, exit 0 and a warning
// that says why; no weights file is written.
TEST(FromSphinx, AnMdefThatDoesNotFitLeavesPriorsOne) {
    const auto with = [](void (*change)(MdefFile&)) {
        MdefFile mdef = SmallMdef();
        change(mdef);
        return mdef.Bytes();
    };
    const std::string unfit =
        "tamrill-convert: model/sendump: 5 senones of 2 streams of 3 densities, where the means "
        "have 2 codebooks of 2 streams of 3 densities, and ";
    const struct {
        const char* name;
        std::string mdef;  // none when empty
        const char* why;
    } cases[] = {
        {"Missing", "", "there is no model/mdef to give each senone a codebook"},
        {"Text", "0.3\n2 n_base\n", "model/mdef is a text mdef, a form not read here"},
        {"SeveralLengths", with([](MdefFile& m) { m.emitStates = 0; }),
         "model/mdef has phones of several numbers of states, a form not read here"},
        {"OtherSenones", with([](MdefFile& m) { m.senones = 6; }), "model/mdef has 6 senones"},
        {"OtherBasePhones", with([](MdefFile& m) { m.basePhones.push_back("C"); }),
         "model/mdef has 3 base phones, not one for each codebook"},
        // Sequence 2 used by none, so its senone 4 by no phone.
        {"SenoneOfNoPhone",
         with([](MdefFile& m) { m.phones[2].sequence = m.phones[4].sequence = 0; }),
         "senone 4 of model/mdef is in no phone's sequence"},
        {"SenoneOfTwoBasePhones", with([](MdefFile& m) { m.ids[7] = 0; }),
         "senone 0 of model/mdef is in phones of more than one base phone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertRun run;
        WriteMdefModel(run, c.mdef);
        if (c.mdef.empty()) std::filesystem::remove(run / "model/mdef");
        const RunResult r = run.Convert({"from-sphinx", "model", "full"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, unfit + c.why + ": stored priors 0\n");
        EXPECT_NE(r.out.find("prior weights: 1\n"), std::string::npos) << r.out;
        for (const char* name : {"full/stream0.prots", "full/stream1.prots"})
            EXPECT_EQ(ReadSet(run, name).priors, std::vector<float>(6, 1.0f));
        EXPECT_FALSE(std::filesystem::exists(run / "full/stream0.weights"));
    }
}

// The packaged models' sendump files (skipped when absent): en-us's, little-endian with
// a byte per weight, decodes to its shape and by the documented rule, one senone's
// weights summing to about 1. The digits model's, big-endian with packed indices, is
// told as such.
TEST(FromSphinx, PackagedSendumpFiles) {
    const std::string enUs = "/usr/share/pocketsphinx/model/en-us/en-us";
    if (!std::filesystem::exists(enUs + "/sendump")) GTEST_SKIP() << enUs << " is not installed";
    Sendump dump;
    const Outcome read = ReadSendump(enUs + "/sendump", &dump);
    ASSERT_TRUE(read.ok()) << read.reason;
    EXPECT_FALSE(dump.swapped);
    ASSERT_EQ(dump.streams, 3);
    ASSERT_EQ(dump.densities, 128);
    ASSERT_EQ(dump.senones, 5126);
    const std::string bytes = testsupport::ReadFile(enUs + "/sendump");
    ASSERT_EQ(bytes.substr(bytes.size() - dump.data.size()),
              std::string(dump.data.begin(), dump.data.end()));
    const SphinxParams mixw = dump.MixtureWeights();
    for (int32_t n : {0, 77, 5125}) {
        for (int32_t s = 0; s < 3; ++s) {
            double sum = 0;
            for (int32_t k = 0; k < 128; ++k) {
                const uint8_t b = dump.data[size_t((s * 128 + k) * 5126 + n)];
                const float w = mixw.values[size_t((n * 3 + s) * 128 + k)];
                EXPECT_EQ(w, float(std::pow(1.0001, -1024.0 * b)));
                sum += w;
            }
            EXPECT_NEAR(sum, 1.0, 0.2) << n << " " << s;
        }
    }

    const std::string digits = "/usr/share/pocketsphinx/test/data/tidigits/hmm/sendump";
    if (!std::filesystem::exists(digits)) return;
    ASSERT_TRUE(ReadSendump(digits, &dump).ok());
    EXPECT_TRUE(dump.swapped);
    EXPECT_TRUE(dump.packed);
    EXPECT_EQ(dump.streams, 4);
    EXPECT_EQ(dump.clusterCount, 15);
}

// from-sphinx of the en-us model (skipped when absent), whose sendump holds 5,126
// senones over its 42 codebooks, a codebook per base phone: the priors are the sums of
// the senones' weights over each base phone's senones, normalized, as computed here from
// the files' bytes on their own (the mdef walked as it is laid out, the sendump's
// weights the last bytes of the file); the same from pipes; and tamrill-dump info shows
// their range.
TEST(FromSphinx, EnUsPriorsSumItsSendumpOverEachBasePhone) {
    const std::string enUs = testsupport::FullPath("/usr/share/pocketsphinx/model/en-us/en-us");
    if (!std::filesystem::exists(enUs + "/mdef")) GTEST_SKIP() << enUs << " is not installed";
    constexpr int32_t kStreams = 3, kEnDensities = 128, kEnSenones = 5126, kBases = 42;
    const std::string mdef = testsupport::ReadFile(enUs + "/mdef");
    const auto word = [&](size_t at) {
        int32_t w;
        std::memcpy(&w, mdef.data() + at, 4);
        return w;
    };
    ASSERT_EQ(mdef.substr(0, 4), "BMDF");
    size_t at = 12 + size_t(word(8));
    const int32_t ciphones = word(at), phones = word(at + 4), emit = word(at + 8),
                  sequences = word(at + 24);
    ASSERT_EQ(ciphones, kBases);
    ASSERT_EQ(word(at + 16), kEnSenones);
    const size_t tree = size_t(word(at + 32));
    at += 40;
    for (int32_t p = 0; p < ciphones; ++p) at = mdef.find('\0', at) + 1;
    at = (at + 3) / 4 * 4 + 8 * tree;
    const size_t table = at, ids = table + 12 * size_t(phones) + 4;
    ASSERT_EQ(mdef.size(), ids + 2 * size_t(sequences) * size_t(emit));
    std::vector<int32_t> base(kEnSenones, -1);
    for (int32_t p = 0; p < phones; ++p) {
        const int32_t sequence = word(table + 12 * size_t(p));
        const int32_t b = p < ciphones ? p : uint8_t(mdef[table + 12 * size_t(p) + 9]);
        for (int32_t e = 0; e < emit; ++e) {
            int16_t senone;
            std::memcpy(&senone, mdef.data() + ids + 2 * size_t(sequence * emit + e), 2);
            ASSERT_TRUE(base[size_t(senone)] == -1 || base[size_t(senone)] == b) << senone;
            base[size_t(senone)] = b;
        }
    }
    ASSERT_EQ(std::count(base.begin(), base.end(), -1), 0);
    const std::string dump = testsupport::ReadFile(enUs + "/sendump");
    const size_t data = dump.size() - size_t(kStreams * kEnDensities * kEnSenones);

    ConvertRun run;
    const RunResult r = run.Convert({"from-sphinx", enUs, "full"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1),
              "prior weights: from " + enUs + "/sendump and " + enUs + "/mdef\n");
    for (int32_t s = 0; s < kStreams; ++s) {
        SCOPED_TRACE(s);
        std::vector<double> sums(size_t(kBases * kEnDensities), 0.0);
        for (int32_t n = 0; n < kEnSenones; ++n) {
            for (int32_t k = 0; k < kEnDensities; ++k) {
                const uint8_t b =
                    uint8_t(dump[data + size_t((s * kEnDensities + k) * kEnSenones + n)]);
                sums[size_t(base[size_t(n)] * kEnDensities + k)] +=
                    float(std::pow(1.0001, -1024.0 * b));
            }
        }
        const FullSet set = ReadSet(run, "full/stream" + std::to_string(s) + ".prots");
        ASSERT_EQ(set.count(), kBases * kEnDensities);
        size_t differ = 0;
        for (int32_t c = 0; c < kBases; ++c) {
            double total = 0;
            for (int32_t k = 0; k < kEnDensities; ++k) total += sums[size_t(c * kEnDensities + k)];
            for (int32_t k = 0; k < kEnDensities; ++k) {
                const size_t i = size_t(c * kEnDensities + k);
                if (set.priors[i] != ExpandedWeight(sums[i] / total) && ++differ < 5)
                    ADD_FAILURE() << "codebook " << c << " density " << k;
            }
        }
        EXPECT_EQ(differ, 0u);
    }

#if !defined(_WIN32)
    // The same import with the mdef and the sendump from pipes: more than the first read.
    ConvertRun piped;
    std::filesystem::create_directory(piped / "model");
    for (const char* name : {"means", "variances", "sendump"}) {
        std::filesystem::create_symlink(enUs + "/" + name, piped / (std::string("model/") + name));
    }
    ASSERT_GT(mdef.size(), kSphinxHeaderLimit);
    ASSERT_EQ(::symlink("/dev/stdin", (piped / "model/mdef").c_str()), 0);
    const RunResult p = testsupport::Run(
        {"/bin/sh", "-c",
         "cat " + enUs + "/mdef | " + std::string(CONVERT) + " from-sphinx model full"},
        piped.dir());
    ASSERT_EQ(p.status, 0) << p.err;
    for (const char* name : {"full/stream0.prots", "full/stream2.prots", "full/stream1.weights"})
        EXPECT_TRUE(piped.Read(name) == run.Read(name)) << name;
#endif

    // tamrill-dump shows the priors' range.
    const RunResult info =
        testsupport::AsText(testsupport::Run({DUMP, "info", "full/stream0.prots"}, run.dir()));
    ASSERT_EQ(info.status, 0) << info.err;
    const FullSet set = ReadSet(run, "full/stream0.prots");
    const auto [low, high] = std::minmax_element(set.priors.begin(), set.priors.end());
    char line[128];
    std::snprintf(line, sizeof line, "priors min %.9g max %.9g, NaN 0, infinite 0, zero 0", *low,
                  *high);
    EXPECT_NE(info.out.find(line), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("priors min 1 max 1"), std::string::npos) << info.out;
    EXPECT_LT(*high, 1.0f);
#if defined(_WIN32)
    GTEST_SKIP() << kPipeIsPosix;
#endif
}

// One outward form of the Sphinx files. The checksum flag and the header's chksum0 line must
// agree: the flag decides whether a checksum word is written, the header tells the reader whether
// to expect one.
struct ExportCase {
    const char* name;
    bool swapped;
    bool checksum;
    const char* header;
};

// The case's name where GoogleTest shows the parameter.
void PrintTo(const ExportCase& c, std::ostream* os) {
    *os << c.name;
}

class Export : public testing::TestWithParam<ExportCase> {};

// The variances file as an import and export gives it back: each value the one that
// expands to the same vars field, nearest -1 / field, which is within one float32 step
// of it (the reciprocal maps some neighbours onto one field).
SphinxFile VariancesBack(SphinxFile vars) {
    // The first 6 words are shape and count, not float32 values, and stay as they are. The
    // argument is a copy, so the caller's model keeps its original variances.
    for (size_t w = 6; w < vars.words.size(); ++w) {
        const float v = std::bit_cast<float>(vars.words[w]);
        // The same two steps the commands take, import and then export, so the expectation follows
        // the value rule instead of assuming that a reciprocal taken twice gives the value back.
        const float back = StoredVar(ExpandedVar(v));
        EXPECT_TRUE(back == v || back == std::nextafter(v, 0.0f) ||
                    back == std::nextafter(v, INFINITY))
            << v << " " << back;
        vars.words[w] = std::bit_cast<uint32_t>(back);
    }
    return vars;
}

// Imported and exported unchanged, the model comes back byte for byte but for the
// variances that the reciprocal cannot give back (VariancesBack); a changed prototype
// lands in its place, with a checksum that verifies.
TEST_P(Export, GivesTheModelBackAndCarriesChanges) {
    ConvertRun run;
    Model model;
    // All three files take the same form, and since the export is compared with them byte for
    // byte, byte order, header text and checksum use must all survive the round trip.
    for (SphinxFile* file : {&model.means, &model.vars, &model.mixw}) {
        file->swapped = GetParam().swapped;
        file->checksum = GetParam().checksum;
        file->header = GetParam().header;
    }
    model.Write(run);
    ASSERT_EQ(run.Convert({"from-sphinx", "model", "full"}).status, 0);
    const RunResult r =
        run.Convert({"to-sphinx", "model", "back", "full/stream0.prots", "full/stream1.prots"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* name : {"means", "mixture_weights", "mdef", "feat.params"}) {
        // Comparing inside EXPECT_TRUE keeps binary contents out of the failure message; only the
        // name is printed.
        EXPECT_TRUE(run.Read(std::string("model/") + name) == run.Read(std::string("back/") + name))
            << name;
    }
    EXPECT_TRUE(run.Read("back/variances") == VariancesBack(model.vars).Bytes());

    // Density 2 of codebook 1 in stream 1: its second mean and first variance, from the
    // fields -7.25 and -0.125.
    FullSet set = ReadSet(run, "full/stream1.prots");
    // Prototype 1 x 3 + 2 = 5, with 2 dimensions each, so its values begin at 10. On export the
    // mean becomes -2 x -7.25 = 14.5 and the variance -1 / -0.125 = 8.
    set.means[5 * 2 + 1] = -7.25f;
    set.vars[5 * 2 + 0] = -0.125f;
    run.Write("changed.prots", ProtsBytes(set));
    ASSERT_EQ(run.Convert({"to-sphinx", "model", "changed", "full/stream0.prots", "changed.prots"})
                  .status,
              0);
    // The expectation starts from what an unchanged export gives, so any other value that moved
    // would fail the comparison too. Bytes() works out the checksum anew from the changed words.
    SphinxFile means = model.means, vars = VariancesBack(model.vars);
    // After 6 words of shape and count: codebook 0 (3 densities x 5), stream 0 of
    // codebook 1 (3 x 3), densities 0 and 1 of stream 1 (2 x 2).
    const size_t at = 6 + 15 + 9 + 4;
    // at is 34 and the file has 6 + 30 = 36 words, so the two changed places are the very last
    // values of the file.
    ASSERT_LT(at + 1, means.words.size());
    means.words[at + 1] = std::bit_cast<uint32_t>(14.5f);
    vars.words[at] = std::bit_cast<uint32_t>(8.0f);
    EXPECT_TRUE(run.Read("changed/means") == means.Bytes());
    EXPECT_TRUE(run.Read("changed/variances") == vars.Bytes());
}

// The last form has a key the converter has no need of, with a value of several words, and spaces
// before endhdr. It must come back as written, so an export cannot make up a fresh header.
INSTANTIATE_TEST_SUITE_P(
    Forms, Export,
    testing::Values(
        ExportCase{"Checksummed", false, true, "s3\nversion 1.0\nchksum0 yes\nendhdr\n"},
        ExportCase{"OtherByteOrder", true, true, "s3\nversion 1.0\nchksum0 yes\nendhdr\n"},
        ExportCase{"NoChecksum", false, false, "s3\nversion 1.0\nendhdr\n"},
        ExportCase{"PaddedHeaderWithMoreKeys", false, true,
                   "s3\nversion 1.0\ncomment made by hand\nchksum0 yes\n      endhdr\n"}),
    [](const testing::TestParamInfo<ExportCase>& info) { return info.param.name; });

struct FieldsCase {
    float meanField, varField;
    float mean, var;  // what the Sphinx files get: -2 x and -1 / x
};

// to-sphinx turns each prots record's fields back into a Sphinx mean and variance:
// mean = -2 x field, variance = -1 / field, a variance of 0 from the field -inf.
TEST(ToSphinx, RebuildsMeansAndVariancesFromTheFields) {
    // Signs, rounding and extremes: -1 / 3 has no exact float32 yet must give 3 again, the field 0
    // gives a mean of -0, and the powers of two lie far apart in exponent while their reciprocals
    // stay exact.
    const std::vector<FieldsCase> cases = {
        {-7.25f, -0.125f, 14.5f, 8.0f},
        {0.5f, -2.0f, -1.0f, 0.5f},
        {0.1f, -0.1f, -0.2f, 10.0f},
        {3.0f, -1.0f / 3.0f, -6.0f, 3.0f},
        {0.0f, -INFINITY, -0.0f, 0.0f},
        {-1e30f, -0x1p-100f, 2e30f, 0x1p100f},
        {1.5e-38f, -0x1p100f, -3e-38f, 0x1p-100f},
        {-2.5f, -3.0f, 5.0f, 1.0f / 3.0f},
    };
    ConvertRun run;
    Model model;
    model.Write(run);
    ASSERT_EQ(run.Convert({"from-sphinx", "model", "full"}).status, 0);
    FullSet set = ReadSet(run, "full/stream0.prots");
    // Stream 0 has 6 prototypes x 3 dimensions = 18 values, room for the 8 cases; the rest keep
    // their imported fields.
    ASSERT_GE(set.means.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        set.means[i] = cases[i].meanField;
        set.vars[i] = cases[i].varField;
    }
    run.Write("fields.prots", ProtsBytes(set));
    const RunResult r =
        run.Convert({"to-sphinx", "model", "back", "fields.prots", "full/stream1.prots"});
    ASSERT_EQ(r.status, 0) << r.err;
    SphinxParams means, vars;
    ASSERT_TRUE(ReadSphinxParams(run / "back/means", SphinxKind::kGaussians, &means).ok());
    ASSERT_TRUE(ReadSphinxParams(run / "back/variances", SphinxKind::kGaussians, &vars).ok());
    // The first values of stream 0 are prototype 0's three dimensions, then prototype 1's.
    for (size_t i = 0; i < cases.size(); ++i) {
        // Case 7 is density 7 / 3 = 2, dimension 7 % 3 = 1. Up to 9 cases stay within codebook 0,
        // which is why the first argument can be fixed at 0; more would need a codebook index.
        const size_t at = means.Offset(0, 0, int32_t(i / 3)) + i % 3;
        // Bits are compared because 0 == -0 holds for floats, which would hide a lost sign in the
        // case of the field 0.
        EXPECT_EQ(std::bit_cast<uint32_t>(means.values[at]), std::bit_cast<uint32_t>(cases[i].mean))
            << i << ": " << means.values[at];
        EXPECT_EQ(std::bit_cast<uint32_t>(vars.values[at]), std::bit_cast<uint32_t>(cases[i].var))
            << i << ": " << vars.values[at];
    }
}

struct MalformedCase {
    const char* name;
    const char* file;  // means, variances or mixture_weights
    // Receives both the file as parts and its bytes, but only the bytes are written to disk. A
    // change to the parts counts only after bytes = file.Bytes(), which also gives a checksum that
    // fits, while a change to the bytes leaves the checksum as it was.
    void (*spoil)(SphinxFile&, std::string&);
    const char* message;
};

// The case's name where GoogleTest shows the parameter.
void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

// Every case runs on a model folder of its own in which just the one file is spoiled.
class Malformed : public testing::TestWithParam<MalformedCase> {};

// Each malformed file: exit 7, its path and reason, nothing written; both commands.
TEST_P(Malformed, IsRefusedWithItsReason) {
    ConvertRun run;
    Model model;
    model.Write(run);
    const std::string name = GetParam().file;
    SphinxFile file = name == "means" ? model.means : name == "variances" ? model.vars : model.mixw;
    std::string bytes = file.Bytes();
    GetParam().spoil(file, bytes);
    run.Write("model/" + name, bytes);
    // The prots named for to-sphinx do not exist. The expected message is about the model, so the
    // model has to be read and refused before the prots are opened.
    const std::vector<std::vector<std::string>> commands = {
        {"from-sphinx", "model", "out"},
        {"to-sphinx", "model", "out", "model/none.prots", "model/none.prots"}};
    for (const std::vector<std::string>& command : commands) {
        // Cases that spoil the mixture weights are run through from-sphinx only.
        if (name == "mixture_weights" && command[0] == "to-sphinx") continue;
        SCOPED_TRACE(command[0]);
        const RunResult r = run.Convert(command);
        EXPECT_EQ(r.status, 7) << r.err;
        // The message is matched as the start of the reason, so a case can stop at "checksum 0x"
        // without spelling out the sums.
        EXPECT_NE(r.err.find("tamrill-convert: model/" + name + ": " + GetParam().message),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(std::filesystem::exists(run / "out"));
    }
}

// Builds the bytes again under the new header, so values and checksum stay right and the header is
// the only thing wrong.
void SetHeader(SphinxFile& f, std::string& bytes, const char* header) {
    f.header = header;
    bytes = f.Bytes();
}

// The offsets from the end count on the last 4 bytes being the checksum and the 4 before them the
// last value: size - 5 is in the last value, size - 9 in the one before it. The byte after
// "endhdr\n" is the first of the byte-order word, 0x44 in the little-endian file, so writing 0x45
// there gives 0x11223345.
INSTANTIATE_TEST_SUITE_P(
    Files, Malformed,
    testing::Values(
        MalformedCase{"ChecksumWord", "means", [](SphinxFile&, std::string& b) { b.back() ^= 1; },
                      "checksum 0x"},
        MalformedCase{"ValueChanged", "variances",
                      [](SphinxFile&, std::string& b) { b[b.size() - 9] ^= 0x10; }, "checksum 0x"},
        MalformedCase{"NotSphinx", "means",
                      [](SphinxFile& f, std::string& b) { SetHeader(f, b, "s4\nendhdr\n"); },
                      "not a Sphinx parameter file"},
        MalformedCase{"NoEndOfHeader", "means",
                      [](SphinxFile&, std::string& b) { b = "s3\nversion 1.0\nchksum0 yes\n"; },
                      "the header has no \"endhdr\" line"},
        MalformedCase{"Version", "variances",
                      [](SphinxFile& f, std::string& b) {
                          SetHeader(f, b, "s3\nversion 2.0\nchksum0 yes\nendhdr\n");
                      },
                      "version 2.0 where 1.0 is read"},
        MalformedCase{
            "NoVersion", "means",
            [](SphinxFile& f, std::string& b) { SetHeader(f, b, "s3\nchksum0 yes\nendhdr\n"); },
            "the header has no version"},
        MalformedCase{"ChecksumFlag", "means",
                      [](SphinxFile& f, std::string& b) {
                          SetHeader(f, b, "s3\nversion 1.0\nchksum0 maybe\nendhdr\n");
                      },
                      "chksum0 maybe where yes is read"},
        MalformedCase{"KeyWithoutValue", "means",
                      [](SphinxFile& f, std::string& b) {
                          SetHeader(f, b, "s3\nversion 1.0\nchksum0 yes\nfmt\nendhdr\n");
                      },
                      "header line \"fmt\" is not a key and a value"},
        MalformedCase{"KeyTwice", "means",
                      [](SphinxFile& f, std::string& b) {
                          // Both lines say the same, and the repeat is refused all the same.
                          SetHeader(f, b, "s3\nversion 1.0\nversion 1.0\nchksum0 yes\nendhdr\n");
                      },
                      "header key \"version\" appears twice"},
        MalformedCase{"ByteOrderWord", "means",
                      [](SphinxFile&, std::string& b) { b[b.find("endhdr\n") + 7] = 0x45; },
                      "bad byte-order word 0x11223345"},
        MalformedCase{"NoCodebooks", "means",
                      [](SphinxFile& f, std::string& b) {
                          // The count of 30 stays, but the reason expected is the codebook number,
                          // so the shape is judged before the count.
                          f.words[0] = 0;
                          b = f.Bytes();
                      },
                      "number of codebooks 0 is not positive"},
        MalformedCase{"NegativeLength", "variances",
                      [](SphinxFile& f, std::string& b) {
                          // words[3] and words[4] are the two vector lengths, so this is the
                          // length of stream 1.
                          f.words[4] = uint32_t(-1);
                          b = f.Bytes();
                      },
                      "vector length -1 of stream 1 is not positive"},
        MalformedCase{"WrongCount", "means",
                      [](SphinxFile& f, std::string& b) {
                          // The 30 values are still there; only the count disagrees with 2 x 3 x
                          // (3 + 2).
                          f.words[5] = 29;
                          b = f.Bytes();
                      },
                      "number of values 29 where the shape gives 30"},
        MalformedCase{"HugeShape", "means",
                      [](SphinxFile& f, std::string& b) {
                          // The shape gives 2147483647 x 2147483647 x 5, about 2.3e19, which is
                          // beyond even an unsigned 64-bit integer. A plain product would wrap, so
                          // the limit has to be applied while multiplying.
                          f.words[0] = 0x7FFFFFFF;
                          f.words[2] = 0x7FFFFFFF;
                          b = f.Bytes();
                      },
                      "number of values 30 where the shape gives more than 2147483647"},
        MalformedCase{"TrailingBytes", "means", [](SphinxFile&, std::string& b) { b += "more"; },
                      "4 bytes after the end of the data"},
        MalformedCase{"FortyDimensions", "means",
                      [](SphinxFile& f, std::string& b) {
                          // Count and checksum fit the new shape, so the file is a sound Sphinx
                          // file and it is the stream's size that is refused.
                          f = converttest::Gaussians(2, {40, 2}, 3, 0);
                          b = f.Bytes();
                      },
                      "stream 0 has 40 dimensions"},
        MalformedCase{"ShapesDiffer", "variances",
                      [](SphinxFile& f, std::string& b) {
                          // Sound when read alone, with 2 densities for 3; the fault appears only
                          // beside the means.
                          f = converttest::Gaussians(2, {3, 2}, 2, 1);
                          b = f.Bytes();
                      },
                      "the shape differs from that of model/means"},
        MalformedCase{"WeightNegative", "mixture_weights",
                      [](SphinxFile& f, std::string& b) {
                          // Mixture weights have one length fewer to tell: 4 words of shape and
                          // count come first, so words[6] is value 2, counted from 0.
                          f.words[6] = std::bit_cast<uint32_t>(-1.0f);
                          b = f.Bytes();
                      },
                      "value 2 is not a weight"},
        MalformedCase{"WeightsChecksum", "mixture_weights",
                      [](SphinxFile&, std::string& b) { b[b.size() - 5] ^= 1; }, "checksum 0x"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

// Cut at every length, each file fails cleanly: exit 7 and the file named, never a
// signal.
TEST(Truncated, AtEveryLengthEachFileFailsCleanly) {
    ConvertRun run;
    Model model;
    model.Write(run);
    for (const char* name : {"means", "variances", "mixture_weights"}) {
        const std::string whole = run.Read(std::string("model/") + name);
        // Starts at the empty file and stops one byte short of the whole. For the means that is
        // 186 runs: 34 bytes of header, 4 of byte order, 36 words and a 4-byte checksum.
        for (size_t length = 0; length < whole.size(); ++length) {
            run.Write(std::string("model/") + name, whole.substr(0, length));
            const RunResult r = run.Convert({"from-sphinx", "model", "out"});
            ASSERT_EQ(r.status, 7) << name << " cut at " << length << ": " << r.err;
            // rfind with position 0 matches only at the start, so the message must be the first
            // thing printed.
            ASSERT_EQ(r.err.rfind(std::string("tamrill-convert: model/") + name + ": ", 0), 0u)
                << r.err;
        }
        // Put back whole before the next file is cut; otherwise the next runs could fail on this
        // file and name it instead.
        run.Write(std::string("model/") + name, whole);
    }
    EXPECT_FALSE(std::filesystem::exists(run / "out"));
}

// A parameter file that is a device of zeros is refused at its header, at once and
// within a small address space: exit 7 and the fault a header of zeros has. The whole 2
// GiB that a parameter file may hold was read before the header was looked at (under the
// cap: "out of memory", exit 1).
TEST(Devices, AFileOfZerosIsRefusedAtItsHeader) {
    if (testsupport::kAddressSanitizer) GTEST_SKIP() << "an address-space cap stops the sanitizer";
#if defined(_WIN32)
    GTEST_SKIP() << "a link to /dev/zero under ulimit, POSIX's";
#else
    for (const std::string name : {"means", "variances", "mixture_weights"}) {
        SCOPED_TRACE(name);
        ConvertRun run;
        Model().Write(run);
        std::filesystem::remove(run / ("model/" + name));
        ASSERT_EQ(::symlink("/dev/zero", (run / ("model/" + name)).c_str()), 0);
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = testsupport::Run(
            {"/bin/sh", "-c",
             "ulimit -v 1000000; exec " + std::string(CONVERT) + " from-sphinx model out"},
            run.dir());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(r.status, 7) << r.err;
        EXPECT_EQ(r.err, "tamrill-convert: model/" + name +
                             ": not a Sphinx parameter file (no \"s3\" line)\n");
        EXPECT_FALSE(std::filesystem::exists(run / "out"));
    }
#endif
}

// A parameter file read from a pipe reads as the file does, the header first and then
// no more than it says the file holds: the same import, the same faults. Only bytes after
// data that end past the header's first read are not counted: a pipe has no size to tell
// how many.
TEST(Pipes, AParameterFileFromAPipeReadsAsTheFile) {
#if defined(_WIN32)
    GTEST_SKIP() << kPipeIsPosix;
#else
    // Means of 1.6 MB, more than the first read takes.
    Model model;
    model.means = converttest::Gaussians(kCodebooks, kLengths, 40000, 0.0f);
    model.vars = converttest::Gaussians(kCodebooks, kLengths, 40000, kVarBase);
    model.withMixw = false;
    const std::string means = model.means.Bytes();
    ASSERT_GT(means.size(), kSphinxHeaderLimit);
    const struct {
        const char* name;
        std::string bytes;
        int status;
        std::string pipedErr;  // empty: what the file gives
    } cases[] = {
        {"Whole", means, 0, ""},
        {"CutShort", means.substr(0, means.size() - 10), 7, ""},
        {"TrailingBytes", means + "more", 7,
         "tamrill-convert: model/means: bytes after the end of the data, in a file that is no "
         "regular one\n"},
        {"SmallWithTrailingBytes", Model().means.Bytes() + "more", 7, ""},
        {"Zeros", std::string(100000, '\0'), 7, ""},
    };
    const std::vector<std::string> outputs = {"out/stream0.prots", "out/stream0.map",
                                              "out/stream1.prots", "out/stream1.map"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertRun file;
        model.Write(file);
        file.Write("model/means", c.bytes);
        const RunResult regular = file.Convert({"from-sphinx", "model", "out"});
        EXPECT_EQ(regular.status, c.status) << regular.err;
        ConvertRun run;
        model.Write(run);
        run.Write("piped", c.bytes);
        std::filesystem::remove(run / "model/means");
        ASSERT_EQ(::symlink("/dev/stdin", (run / "model/means").c_str()), 0);
        const RunResult r = testsupport::Run(
            {"/bin/sh", "-c", "cat piped | " + std::string(CONVERT) + " from-sphinx model out"},
            run.dir());
        EXPECT_EQ(r.status, regular.status) << r.err;
        EXPECT_EQ(r.err, c.pipedErr.empty() ? regular.err : c.pipedErr);
        EXPECT_EQ(std::filesystem::exists(run / "out"), regular.status == 0);
        if (regular.status != 0) continue;
        for (const std::string& out : outputs) EXPECT_EQ(run.Read(out), file.Read(out)) << out;
    }
#endif
}

TEST(ToSphinx, RefusesProtsThatDoNotFitTheModel) {
    ConvertRun run;
    Model().Write(run);
    ASSERT_EQ(run.Convert({"from-sphinx", "model", "full"}).status, 0);
    struct Case {
        std::vector<std::string> prots;
        const char* message;
    };
    // Streams are matched to prots by their order on the command line. In the swapped case both
    // files hold 6 prototypes, so it is the dimensions, 2 against 3, that give the mistake away.
    const std::vector<Case> cases = {
        {{"full/stream0.prots"}, "model: has 2 feature streams and 1 prots files are given"},
        {{"full/stream1.prots", "full/stream0.prots"},
         "full/stream1.prots: 6 prototypes of 2 dimensions where stream 0 has 6 of 3"},
        {{"full/stream0.prots", "full/stream1.map"}, "full/stream1.map: "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"to-sphinx", "model", "out"};
        args.insert(args.end(), c.prots.begin(), c.prots.end());
        const RunResult r = run.Convert(args);
        EXPECT_EQ(r.status, 7) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(run / "out"));
    }
    // Naming the model folder as the output is a usage error, status 2, unlike the unfit prots
    // above with 7; the means must still be there unchanged afterwards.
    const RunResult same =
        run.Convert({"to-sphinx", "model", "model", "full/stream0.prots", "full/stream1.prots"});
    EXPECT_EQ(same.status, 2);
    EXPECT_NE(same.err.find("tamrill-convert: model: is the model folder itself"),
              std::string::npos)
        << same.err;
    EXPECT_TRUE(run.Read("model/means") == Model().means.Bytes());
}

TEST(FromSphinx, AMissingFileIsAReadFailure) {
    ConvertRun run;
    Model().Write(run);
    std::filesystem::remove(run / "model/variances");
    const RunResult r = run.Convert({"from-sphinx", "model", "out"});
    // A file that cannot be opened gives 5, while one that opens but has bad content gives 7.
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(
        r.err.find("tamrill-convert: model/variances: cannot open: No such file or directory"),
        std::string::npos)
        << r.err;
}

// Every state OUT_DIR can be found in: what is refused is refused before anything is
// written (exit 2), the model folder's bytes never change, and OUT_DIR holds either what
// it held before or the whole new output.
TEST(Outputs, NeverWriteThroughToTheModelAndAppearWhole) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        const char* command;               // from-sphinx or to-sphinx
        std::vector<std::string> prepare;  // shell lines run in the test folder first
        bool force;
        int status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"HardLinks",
         "to-sphinx",
         {"cp -al model out"},
         false,
         2,
         "is an input of this command (or a link to one)"},
        {"SymbolicLinks",
         "to-sphinx",
         {"mkdir out", "ln -s ../model/means out/means", "ln -s ../model/variances out/variances"},
         false,
         2,
         "is an input of this command (or a link to one)"},
        {"StaleFiles",
         "to-sphinx",
         {"mkdir out", "echo old > out/old.txt"},
         false,
         2,
         "out: holds files this command would not write (old.txt); --force"},
        {"StaleFilesForced", "to-sphinx", {"mkdir out", "echo old > out/old.txt"}, true, 0, ""},
        {"AFolderWhereAFileGoes",
         "to-sphinx",
         {"mkdir -p out/variances"},
         false,
         2,
         "out/variances: is a folder where the output file goes"},
        {"OutIsAFile", "from-sphinx", {"echo x > out"}, false, 2, "out: exists and is no folder"},
        {"ImportStaleFiles",
         "from-sphinx",
         {"mkdir out", "echo w > out/mixture_weights"},
         false,
         2,
         "(mixture_weights)"},
        {"ImportStaleFilesForced",
         "from-sphinx",
         {"mkdir out", "echo w > out/mixture_weights"},
         true,
         0,
         ""},
        {"ForceKeepsInputs",
         "to-sphinx",
         {"mkdir out", "cp full/stream0.prots out/s0.prots"},
         true,
         2,
         "out/s0.prots: is an input of this command; --force does not remove it"},
    };
    std::string passedOver;  // cases that need a symbolic link, which Windows lacks here
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertRun run;
        const Model model;
        model.Write(run);
        ASSERT_EQ(run.Convert({"from-sphinx", "model", "full"}).status, 0);
        int prepared = 0;
        for (const std::string& line : c.prepare) {
            prepared = run.Prepare(line);
            if (prepared == converttest::kNoSymbolicLinks) break;
            ASSERT_EQ(prepared, 0) << line;
        }
        if (prepared == converttest::kNoSymbolicLinks) {
            passedOver += std::string(" ") + c.name;
            continue;
        }
        // What OUT_DIR held, by name and bytes (links read through).
        auto contents = [&] {
            std::vector<std::pair<std::string, std::string>> held;
            if (fs::is_directory(run / "out")) {
                for (const auto& entry : fs::directory_iterator(run / "out")) {
                    const std::string name = entry.path().filename().string();
                    if (name == kFolderLockName) continue;  // Windows's lock of the folder
                    held.emplace_back(
                        name, fs::is_regular_file(entry) ? run.Read("out/" + name) : "(folder)");
                }
            } else if (fs::exists(run / "out")) {
                held.emplace_back("", run.Read("out"));
            }
            std::sort(held.begin(), held.end());
            return held;
        };
        const auto before = contents();
        std::vector<std::string> args = {c.command};
        if (c.force) args.push_back("--force");
        args.insert(args.end(), {"model", "out"});
        if (std::string(c.command) == "to-sphinx") {
            args.insert(args.end(), {"full/stream0.prots", "full/stream1.prots"});
            if (std::string(c.name) == "ForceKeepsInputs") args[args.size() - 2] = "out/s0.prots";
        }
        const RunResult r = run.Convert(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(run.Read("model/means"), model.means.Bytes());
        EXPECT_EQ(run.Read("model/variances"), model.vars.Bytes());
        if (c.status != 0) {
            EXPECT_EQ(contents(), before);
            continue;
        }
        // The whole output and nothing else, no temporary file left.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(run / "out")) {
            if (entry.path().filename() == kFolderLockName) continue;
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        const std::vector<std::string> expected =
            std::string(c.command) == "to-sphinx"
                ? std::vector<std::string>{"feat.params", "mdef", "means", "mixture_weights",
                                           "variances"}
                : std::vector<std::string>{"stream0.map", "stream0.prots", "stream0.weights",
                                           "stream1.map", "stream1.prots", "stream1.weights"};
        EXPECT_EQ(names, expected);
    }
    if (!passedOver.empty()) GTEST_SKIP() << "no symbolic link can be made for" << passedOver;
}

// A failed import leaves no folder behind that it made.
TEST(Outputs, AFailedImportLeavesNoFolder) {
    ConvertRun run;
    Model model;
    model.Write(run);
    // The header is well formed but nothing follows it, so the import fails while reading its
    // second Gaussian file, after the means were found good.
    run.Write("model/variances", "s3\nversion 1.0\nendhdr\n");
    EXPECT_EQ(run.Convert({"from-sphinx", "model", "out"}).status, 7);
    EXPECT_FALSE(std::filesystem::exists(run / "out"));
}

// A command line that names no work prints the usage and exits 2 before touching
// anything; --help prints it on standard output.
TEST(Commands, UsageErrorsExitTwo) {
    ConvertRun run;
    // No command, an unknown one, one argument too few, one too many, and to-sphinx without any
    // prots.
    const std::vector<std::vector<std::string>> cases = {{},
                                                         {"convert"},
                                                         {"from-sphinx", "model"},
                                                         {"from-sphinx", "model", "out", "more"},
                                                         {"to-sphinx", "model", "out"}};
    for (const std::vector<std::string>& args : cases) {
        const RunResult r = run.Convert(args);
        EXPECT_EQ(r.status, 2) << r.err;
        // Usage after a mistake goes to standard error and leaves standard output empty; asked for
        // with --help it goes to standard output with status 0.
        EXPECT_NE(r.err.find("usage: tamrill-convert quantize"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    const RunResult help = run.Convert({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("tamrill-convert to-sphinx [--force] MODEL_DIR OUT_DIR PROTS..."),
              std::string::npos);
    const RunResult version = run.Convert({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("tamrill-convert ", 0), 0u) << version.out;
    // Several of the calls above name out, and none of them may have created it.
    EXPECT_FALSE(std::filesystem::exists(run / "out"));
}

}  // namespace
