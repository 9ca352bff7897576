#include "exact_math.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// A value held as the unevaluated sum hi + lo.
struct DD {
    double hi, lo;
};

struct LogRow {
    double r, logHi, logMid, logLo;
};

// How it works.
//
// Log: x = 2^e m with m in [1, 2); the row i of kLogRows chosen by m's top 8 bits holds a
// factor r near 1/m (m is halved and e raised from row 106 on, so that m lies in
// [0.707, 1.414)), and
//   log x = e log 2 - log r + log(1 + z),  z = m r - 1, |z| < 2^-8,
// where z is exact (r has at most 10 bits) and log(1 + z) is its series. Around x = 1
// the rows have r = 1, so that log x = log(1 + z) with z = x - 1 exactly, and the result
// keeps its precision however near 0 it is.
//
// Exp: x = (128 K + j) log(2) / 128 + r with |r| < 2^-8.5, computed exactly, and
//   exp x = 2^K 2^(j/128) (1 + (exp(r) - 1)),
// 2^(j/128) from kExpRows, exp(r) - 1 its series; a subnormal result is rounded where
// a subnormal's last bit lies, by adding the right power of two before the rounding.
//
// The quick paths carry about 2^-66 of the value of error, and a bound on it; the
// rounding test returns h + l only where h + (l - bound) and h + (l + bound) round to the
// same double (all but about 1 in 400 inputs). The exact paths carry the value as a
// double and a sum of two smaller ones, a + b + c, to about 2^-105 of itself (measured
// on 2 x 10^5 inputs: 2^-112 at worst for Log, 2^-107 for Exp), and round that sum of
// three exactly (rounding the small part to odd first makes the second rounding the
// right one). Near x = 1 (log) and x = 0 (exp) the exact values lie very near midpoints
// (exp(2^-53) = 1 + 2^-53 + 2^-107 + ...): there the leading terms (z - z^2/2, 1 + r)
// are carried exactly, so those inputs round correctly too.
//
// Every constant below is the double (or the sum of two or three doubles) nearest the
// exact number, computed to 400 bits: -log r, 2^(j/128), log 2 and log(2)/128 in pieces
// of 42 or 34 bits (so that their products by an exponent or by K are exact), and the
// series' coefficients.

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The NaN that the logarithm of a negative number gives: x86's default NaN, the one an
// x86-64 build's C library gives, so that the bits stay those of the builds before.
constexpr uint64_t kNaNBits = 0xfff8000000000000;

constexpr uint64_t kMantissaMask = 0x000fffffffffffff;
constexpr uint64_t kOneBits = 0x3ff0000000000000;
constexpr uint64_t kSmallestNormalBits = 0x0010000000000000;
constexpr uint64_t kInfinityBits = 0x7ff0000000000000;

// log 2 = kLn2Hi + kLn2Mid + kLn2Lo to 137 bits, the first two of 42 bits;
// kLn2LoShort = log 2 - kLn2Hi, their sum to 97 bits.
constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;
constexpr double kLn2Mid = 0x1.ef35793c76800p-45;
constexpr double kLn2Lo = -0x1.9ff0342542fc3p-90;
constexpr double kLn2LoShort = 0x1.ef35793c76730p-45;
// 128 / log 2, and log(2) / 128 = kLn2by128Hi + kLn2by128Mid + kLn2by128Lo to 121 bits,
// the first two of 34 bits.
constexpr double kInvLn2x128 = 0x1.71547652b82fep+7;
constexpr double kLn2by128Hi = 0x1.62e42fef80000p-8;
constexpr double kLn2by128Mid = 0x1.1cf79abc80000p-43;
constexpr double kLn2by128Lo = 0x1.e3b39803f2f6bp-79;
// Adding and subtracting it rounds a double below 2^51 to an integer.
constexpr double kShifter = 0x1.8p52;

// 1/k and 1/k! to 106 bits where the exact paths need them so.
constexpr DD kThird = {0x1.5555555555555p-2, 0x1.5555555555555p-56};
constexpr DD kQuarter = {0x1.0p-2, 0.0};
constexpr DD kFifth = {0x1.999999999999ap-3, -0x1.999999999999ap-57};
constexpr DD kSixth = {0x1.5555555555555p-3, 0x1.5555555555555p-57};
constexpr DD kSeventh = {0x1.2492492492492p-3, 0x1.2492492492492p-57};
constexpr DD kInverseFactorial[7] = {
    {1.0, 0.0},
    {1.0, 0.0},
    {0x1.0p-1, 0.0},
    {0x1.5555555555555p-3, 0x1.5555555555555p-57},
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},
    {0x1.1111111111111p-7, 0x1.1111111111111p-63},
    {0x1.6c16c16c16c17p-10, -0x1.f49f49f49f49fp-65},
};

// Row i: the mantissas m of [1 + i/256, 1 + (i+1)/256) (halved from row 106 on), the
// factor r for them, a multiple of 2^-9 (of 2^-8 from row 106 on) that keeps |m r - 1|
// below 2^-8 (and 1 in rows 0 and 255, around 1 itself), and -log r to 148 bits as the
// sum of a multiple of 2^-42 and two doubles.
constexpr LogRow kLogRows[256] = {
    {0x1.0000000000000p+0, 0.0, 0.0, 0.0},
    {0x1.fd00000000000p-1, 0x1.8121214580000p-8, 0x1.ad50382973f27p-46, -0x1.0bc592992b56ap-102},
    {0x1.fb00000000000p-1, 0x1.41929f9680000p-7, 0x1.977c755d01368p-46, 0x1.eeead6d3ba358p-100},
    {0x1.f900000000000p-1, 0x1.c317384c80000p-7, -0x1.41f33fcefb9fep-44, 0x1.843f823b12b59p-98},
    {0x1.f700000000000p-1, 0x1.228fb1fea0000p-6, 0x1.713e3284991fep-45, 0x1.ec96c17257146p-100},
    {0x1.f500000000000p-1, 0x1.63d6178690000p-6, 0x1.7abf389596542p-47, -0x1.392e1484372b1p-101},
    {0x1.f300000000000p-1, 0x1.a55f548c60000p-6, -0x1.de0709f2d03c9p-45, -0x1.7c0e7b98e9272p-99},
    {0x1.f100000000000p-1, 0x1.e72bf28140000p-6, -0x1.8d75149774d47p-45, 0x1.58c1e166b9e0cp-99},
    {0x1.f000000000000p-1, 0x1.0415d89e78000p-5, -0x1.dddc7f461c516p-44, 0x1.b1113bc1c184dp-98},
    {0x1.ee00000000000p-1, 0x1.252f32f8d0000p-5, 0x1.83e9ae021b67bp-45, -0x1.915ee217c7d24p-99},
    {0x1.ec00000000000p-1, 0x1.466aed42e0000p-5, -0x1.c167375bdfd28p-45, -0x1.37d91b4be4300p-99},
    {0x1.ea00000000000p-1, 0x1.67c94f2d48000p-5, 0x1.dac20827cca0cp-44, -0x1.9fc9e836d0efap-99},
    {0x1.e800000000000p-1, 0x1.894aa149f8000p-5, 0x1.9a19a8be97661p-44, -0x1.770ceafcb9f94p-98},
    {0x1.e600000000000p-1, 0x1.aaef2d0fb0000p-5, 0x1.0fc1a353bb42ep-45, 0x1.5b917b544d32cp-102},
    {0x1.e500000000000p-1, 0x1.bbcebfc690000p-5, -0x1.7bf868c317c2ap-46, -0x1.08dc9c7a63b95p-100},
    {0x1.e300000000000p-1, 0x1.dda8adc680000p-5, -0x1.1b1ac64d9e42fp-45, 0x1.8a98ec55c9531p-100},
    {0x1.e100000000000p-1, 0x1.ffa6911ab8000p-5, 0x1.3008c98381a8fp-45, 0x1.1136457f04c92p-99},
    {0x1.df00000000000p-1, 0x1.10e45b3cb0000p-4, -0x1.7cf69284a3465p-44, 0x1.97a1b4cbd380ap-98},
    {0x1.dd00000000000p-1, 0x1.2207b5c784000p-4, 0x1.49d8cfc10c7bfp-44, -0x1.d54a98e61f383p-99},
    {0x1.dc00000000000p-1, 0x1.2aa04a4470000p-4, 0x1.7a48ba8b1cb41p-44, 0x1.c08e2cba8d72bp-98},
    {0x1.da00000000000p-1, 0x1.3bdf5a7d20000p-4, -0x1.19bd0ad125895p-44, 0x1.a2fb650568662p-98},
    {0x1.d800000000000p-1, 0x1.4d3115d208000p-4, -0x1.53a2582f4e1efp-48, -0x1.34262cb58921bp-102},
    {0x1.d700000000000p-1, 0x1.55e10050e0000p-4, 0x1.c1d740c53c72ep-47, 0x1.f2441c1c0cad1p-101},
    {0x1.d500000000000p-1, 0x1.674f089364000p-4, 0x1.a79994c9d3302p-44, -0x1.fb7893a92a983p-99},
    {0x1.d300000000000p-1, 0x1.78d02263d8000p-4, 0x1.69b5794b69fb7p-47, 0x1.ff24635ea2d5dp-104},
    {0x1.d200000000000p-1, 0x1.8197e2f410000p-4, -0x1.c0fe460d20041p-44, -0x1.2bd7066791ff1p-100},
    {0x1.d000000000000p-1, 0x1.9335e5d594000p-4, 0x1.3115c3abd47dap-45, -0x1.96d7bb4653e68p-99},
    {0x1.ce00000000000p-1, 0x1.a4e7640b1c000p-4, -0x1.e42b6b94407c8p-47, -0x1.2cb37ce70adccp-101},
    {0x1.cd00000000000p-1, 0x1.adc77ee5b0000p-4, -0x1.573b209c31904p-44, -0x1.9a7747712b982p-98},
    {0x1.cb00000000000p-1, 0x1.bf968769fc000p-4, 0x1.4218c8d824283p-45, 0x1.ce5c5646e7874p-101},
    {0x1.c900000000000p-1, 0x1.d179788218000p-4, 0x1.36433b5efbeedp-44, 0x1.694f2daff3505p-98},
    {0x1.c800000000000p-1, 0x1.da72763844000p-4, 0x1.a89401fa71733p-46, 0x1.8beaafb9d7407p-106},
    {0x1.c600000000000p-1, 0x1.ec739830a0000p-4, 0x1.11fcba80cdd10p-44, -0x1.a7e11980fad2cp-100},
    {0x1.c500000000000p-1, 0x1.f57bc7d900000p-4, 0x1.76a6c9ea8b04ep-46, -0x1.388dd0ed4f527p-100},
    {0x1.c300000000000p-1, 0x1.03cdc0a51e000p-3, 0x1.81a9cf169fc5cp-44, -0x1.77fadba723226p-100},
    {0x1.c200000000000p-1, 0x1.08598b59e4000p-3, -0x1.7e5dd7009902cp-45, 0x1.9b96097e362c8p-102},
    {0x1.c000000000000p-1, 0x1.1178e8227e000p-3, 0x1.1ef78ce2d07f2p-45, -0x1.a42fc38895c05p-100},
    {0x1.bf00000000000p-1, 0x1.160c8024b2000p-3, 0x1.ec2d2a9009e3dp-45, 0x1.015a1136855b4p-99},
    {0x1.bd00000000000p-1, 0x1.1f3b925f26000p-3, -0x1.5f74e9b083633p-46, 0x1.8b98e6f8fa6a9p-100},
    {0x1.bc00000000000p-1, 0x1.23d712a49c000p-3, 0x1.00d238fd3df5cp-46, 0x1.4b59f9ec8093cp-100},
    {0x1.ba00000000000p-1, 0x1.2d1610c868000p-3, 0x1.39d6ccb81b4a1p-47, -0x1.5f77b7bdb9485p-102},
    {0x1.b900000000000p-1, 0x1.31b994d3a4000p-3, 0x1.f098ee3a50810p-44, -0x1.99206e7660363p-99},
    {0x1.b700000000000p-1, 0x1.3b08b67580000p-3, -0x1.aade8f29320fbp-44, 0x1.335ebb2a36a0ap-99},
    {0x1.b600000000000p-1, 0x1.3fb45a5992000p-3, 0x1.19713c0cae559p-44, 0x1.f5355181dc751p-98},
    {0x1.b400000000000p-1, 0x1.4913d8333c000p-3, -0x1.53e43558124c4p-44, 0x1.d968236ee8625p-99},
    {0x1.b300000000000p-1, 0x1.4dc7b897bc000p-3, 0x1.c79b60ae1ff0fp-47, -0x1.f4796ab9c20eep-101},
    {0x1.b100000000000p-1, 0x1.5737cc9018000p-3, 0x1.9baa7a6b887f6p-44, 0x1.c6e349f1e147dp-100},
    {0x1.b000000000000p-1, 0x1.5bf406b544000p-3, -0x1.27023eb68981cp-46, 0x1.0316d2c2a0e1dp-102},
    {0x1.ae00000000000p-1, 0x1.6574ebe8c2000p-3, -0x1.98c1d34f0f462p-44, -0x1.bed4161fe2017p-100},
    {0x1.ad00000000000p-1, 0x1.6a399dabbe000p-3, -0x1.8f934e66a15a6p-44, -0x1.7c1c17d34a62dp-98},
    {0x1.ac00000000000p-1, 0x1.6f0128b756000p-3, 0x1.577390d31ef0fp-44, 0x1.32750fde6c6fcp-98},
    {0x1.aa00000000000p-1, 0x1.7898d85444000p-3, 0x1.8e67be3dbaf3fp-44, -0x1.bfd2b78edcacfp-99},
    {0x1.a900000000000p-1, 0x1.7d6903caf6000p-3, -0x1.4c06b17c301d7p-45, 0x1.ee5e9d5bdc042p-101},
    {0x1.a700000000000p-1, 0x1.871213750e000p-3, 0x1.328eb42f9af75p-44, 0x1.4ff2d51c17205p-100},
    {0x1.a600000000000p-1, 0x1.8beafeb390000p-3, -0x1.73d54aae92cd1p-47, 0x1.2015f9812ac09p-101},
    {0x1.a500000000000p-1, 0x1.90c6db9fcc000p-3, -0x1.935f57718d7cap-46, -0x1.335b4ac0be012p-100},
    {0x1.a300000000000p-1, 0x1.9a8778deba000p-3, 0x1.470fa3efec390p-44, -0x1.e05b9f1779473p-99},
    {0x1.a200000000000p-1, 0x1.9f6c40708a000p-3, -0x1.337d94bcd3f43p-44, -0x1.810c7d2839b2ap-99},
    {0x1.a100000000000p-1, 0x1.a454082e6a000p-3, 0x1.60a77c81f7171p-44, -0x1.67373d182facfp-99},
    {0x1.9f00000000000p-1, 0x1.ae2ca6f672000p-3, 0x1.7a8d5ae54f550p-44, 0x1.113b3e2e655eap-98},
    {0x1.9e00000000000p-1, 0x1.b31d8575bc000p-3, 0x1.c794e562a63cbp-44, -0x1.29a4116558f22p-98},
    {0x1.9d00000000000p-1, 0x1.b811730b82000p-3, 0x1.e90683b9cd768p-46, -0x1.e2729d6bf0117p-101},
    {0x1.9c00000000000p-1, 0x1.bd087383be000p-3, -0x1.d4bc4595412b6p-45, 0x1.6d742aa9f6519p-100},
    {0x1.9a00000000000p-1, 0x1.c6ffbc6f00000p-3, 0x1.ee138d3a69d43p-44, -0x1.292f0fc636576p-99},
    {0x1.9900000000000p-1, 0x1.cc000c9db4000p-3, -0x1.d6d585d57aff9p-46, 0x1.4ee8e692c249dp-101},
    {0x1.9800000000000p-1, 0x1.d1037f2656000p-3, -0x1.84a7e75b6f6e4p-47, 0x1.a21f01fe115ecp-101},
    {0x1.9600000000000p-1, 0x1.db13db0d48000p-3, 0x1.2806a847527e6p-44, -0x1.3477ce854f635p-98},
    {0x1.9500000000000p-1, 0x1.e020cc6236000p-3, -0x1.52b00adb91424p-45, 0x1.d0e1d781bbf81p-102},
    {0x1.9400000000000p-1, 0x1.e530effe72000p-3, -0x1.fdbdbb13f7c18p-44, 0x1.820c9492304d3p-98},
    {0x1.9300000000000p-1, 0x1.ea4449f04a000p-3, 0x1.5e91663732a36p-44, -0x1.d00baad99e503p-103},
    {0x1.9100000000000p-1, 0x1.f474b134e0000p-3, -0x1.bae49f1df7b5ep-44, 0x1.5529a6fa937d8p-98},
    {0x1.9000000000000p-1, 0x1.f991c6cb3c000p-3, -0x1.90d04cd7cc834p-44, 0x1.431b60ec89db9p-102},
    {0x1.8f00000000000p-1, 0x1.feb2233ea0000p-3, 0x1.f3418de00938bp-45, 0x1.30fff39b28ce6p-99},
    {0x1.8e00000000000p-1, 0x1.01eae5626c000p-2, 0x1.a43dcfade85aep-44, -0x1.970c54175fc8fp-98},
    {0x1.8d00000000000p-1, 0x1.047e60cde8000p-2, 0x1.dbdf10d397f3cp-45, 0x1.a212e2a91d8dep-99},
    {0x1.8b00000000000p-1, 0x1.09aa572e6c000p-2, 0x1.b50a1e1734342p-44, 0x1.aa506ac83f528p-98},
    {0x1.8a00000000000p-1, 0x1.0c42d67616000p-2, 0x1.7188b163ceae9p-45, -0x1.c237c38995c01p-99},
    {0x1.8900000000000p-1, 0x1.0edd060b78000p-2, 0x1.019b52d8435f5p-47, 0x1.ee9a4d5c038e3p-102},
    {0x1.8800000000000p-1, 0x1.1178e8227e000p-2, 0x1.1ef78ce2d07f2p-44, -0x1.a42fc38895c05p-99},
    {0x1.8700000000000p-1, 0x1.14167ef367000p-2, 0x1.e0c07824daaf5p-44, 0x1.f4dcc35c7e574p-99},
    {0x1.8600000000000p-1, 0x1.16b5ccbad0000p-2, -0x1.23299042d74bfp-44, -0x1.b2b4e8cc9cc5fp-98},
    {0x1.8400000000000p-1, 0x1.1bf99635a7000p-2, -0x1.1ac89575c2125p-44, 0x1.bb95eb3884a95p-98},
    {0x1.8300000000000p-1, 0x1.1e9e16788a000p-2, -0x1.82eaed3c8b65ep-44, -0x1.b181229f008e9p-100},
    {0x1.8200000000000p-1, 0x1.214456d0ec000p-2, -0x1.caf0428b728a3p-44, 0x1.827221dc98495p-99},
    {0x1.8100000000000p-1, 0x1.23ec5991ec000p-2, -0x1.6dbe448a2e522p-44, -0x1.e4169da0a6f44p-102},
    {0x1.8000000000000p-1, 0x1.269621134e000p-2, -0x1.1b61f10522625p-44, 0x1.55385461e921cp-103},
    {0x1.7f00000000000p-1, 0x1.2941afb187000p-2, -0x1.210c2b730e28bp-44, 0x1.17ff9592880d3p-98},
    {0x1.7e00000000000p-1, 0x1.2bef07cdc9000p-2, 0x1.a9cfa4a5004f4p-45, -0x1.0f9cced353610p-101},
    {0x1.7c00000000000p-1, 0x1.314f1e1d36000p-2, -0x1.8e27ad3213cb8p-45, -0x1.ee3e1f1ade78dp-99},
    {0x1.7b00000000000p-1, 0x1.3401e12aed000p-2, -0x1.17c73556e291dp-44, -0x1.b01954216e4fdp-100},
    {0x1.7a00000000000p-1, 0x1.36b6776be1000p-2, 0x1.16ecdb0f177c8p-46, -0x1.636a0ed7ed87ep-100},
    {0x1.7900000000000p-1, 0x1.396ce359bc000p-2, -0x1.5839c5663663dp-47, -0x1.5faed7770d521p-103},
    {0x1.7800000000000p-1, 0x1.3c25277333000p-2, 0x1.83b54b606bd5cp-46, 0x1.39d42af7ac0c1p-100},
    {0x1.7700000000000p-1, 0x1.3edf463c17000p-2, -0x1.f067c297f2c3fp-44, 0x1.087332d5d278ep-101},
    {0x1.7600000000000p-1, 0x1.419b423d5f000p-2, -0x1.ce379226de3ecp-44, -0x1.8dce49041484cp-98},
    {0x1.7500000000000p-1, 0x1.44591e053a000p-2, -0x1.6e95892923d88p-47, 0x1.6d3cee6bc2e32p-102},
    {0x1.7400000000000p-1, 0x1.4718dc271c000p-2, 0x1.06c18fb4c14c5p-44, 0x1.bbbafe64d0cdep-98},
    {0x1.7300000000000p-1, 0x1.49da7f3bcc000p-2, 0x1.07b334daf4b9ap-44, -0x1.5938e7de4fd14p-98},
    {0x1.7200000000000p-1, 0x1.4c9e09e173000p-2, -0x1.e20891b0ad8a4p-45, 0x1.68ae10f7dc452p-100},
    {0x1.7100000000000p-1, 0x1.4f637ebbaa000p-2, -0x1.fc158cb3124b9p-44, -0x1.22859605c59dfp-99},
    {0x1.7000000000000p-1, 0x1.522ae0738a000p-2, 0x1.ebe708164c759p-45, 0x1.a1a888231891bp-99},
    {0x1.6f00000000000p-1, 0x1.54f431b7be000p-2, 0x1.a8954c0910952p-46, -0x1.14497bac9df90p-100},
    {0x1.6e00000000000p-1, 0x1.57bf753c8d000p-2, 0x1.fadedee5d40efp-46, -0x1.b18ca166aac0bp-100},
    {0x1.6d00000000000p-1, 0x1.5a8cadbbee000p-2, -0x1.7c79b0af7ecf8p-48, -0x1.bad45da64f49bp-105},
    {0x1.6c00000000000p-1, 0x1.5d5bddf596000p-2, -0x1.a0b2a08a465dcp-47, -0x1.44ec4fd59f3b2p-101},
    {0x1.6b00000000000p-1, 0x1.602d08af09000p-2, 0x1.ebe9176df3f65p-46, -0x1.cfcb956e0d4c3p-100},
    {0x1.6a00000000000p+0, -0x1.62c82f2b9c000p-2, -0x1.e54bdbd7c8a98p-44, -0x1.ca2e7226c55ddp-102},
    {0x1.6900000000000p+0, -0x1.5ff3070a79000p-2, -0x1.e9e439f105039p-45, -0x1.23bafe6aae39bp-102},
    {0x1.6800000000000p+0, -0x1.5d1bdbf581000p-2, 0x1.8d6bdc9c7c238p-44, 0x1.eea60c7f4b595p-104},
    {0x1.6700000000000p+0, -0x1.5a42ab0f4d000p-2, 0x1.e63af2df7ba69p-50, -0x1.adf2bab2b97e6p-107},
    {0x1.6600000000000p+0, -0x1.5767717456000p-2, 0x1.64ead9524d7cap-44, -0x1.82f403e2e0d0dp-98},
    {0x1.6500000000000p+0, -0x1.548a2c3add000p-2, -0x1.3167e63081cf7p-45, -0x1.124fad7d9c452p-100},
    {0x1.6400000000000p+0, -0x1.51aad872e0000p-2, 0x1.f4bd8db0a7cc1p-44, 0x1.50e7715858654p-98},
    {0x1.6300000000000p+0, -0x1.4ec9732600000p-2, -0x1.34d7aaf04d104p-45, -0x1.d0c06183366e6p-99},
    {0x1.6200000000000p+0, -0x1.4be5f95778000p-2, 0x1.d7c92cd9ad824p-44, 0x1.3cdc28d5974f3p-101},
    {0x1.6100000000000p+0, -0x1.4900680401000p-2, 0x1.8bccffe1a0f8cp-44, -0x1.04822d90ceb5bp-98},
    {0x1.6000000000000p+0, -0x1.4618bc21c6000p-2, 0x1.3d82f484c84ccp-46, 0x1.c65df511a65b6p-101},
    {0x1.5f00000000000p+0, -0x1.432ef2a04f000p-2, 0x1.fb129931715adp-44, -0x1.bf2c06a968364p-98},
    {0x1.5e00000000000p+0, -0x1.404308686a000p-2, -0x1.f8ef43049f7d3p-44, -0x1.92985641827dap-100},
    {0x1.5d00000000000p+0, -0x1.3d54fa5c1f000p-2, -0x1.c3e1cd9a395e3p-44, -0x1.9cc914f317229p-98},
    {0x1.5c00000000000p+0, -0x1.3a64c55694000p-2, -0x1.7a71cbcd735d0p-44, -0x1.a11beb7a3cee8p-99},
    {0x1.5b00000000000p+0, -0x1.3772662bfe000p-2, 0x1.e9436ac53b023p-44, -0x1.0caf21b056ebdp-102},
    {0x1.5a00000000000p+0, -0x1.347dd9a988000p-2, 0x1.5594dd4c58092p-45, -0x1.821ee510a580bp-99},
    {0x1.5900000000000p+0, -0x1.31871c9544000p-2, -0x1.84fab94cecfd9p-46, -0x1.90d732fc2e96ap-101},
    {0x1.5800000000000p+0, -0x1.2e8e2bae12000p-2, 0x1.67b1e99b72bd8p-45, -0x1.03679bdbbd6b8p-99},
    {0x1.5800000000000p+0, -0x1.2e8e2bae12000p-2, 0x1.67b1e99b72bd8p-45, -0x1.03679bdbbd6b8p-99},
    {0x1.5700000000000p+0, -0x1.2b9303ab8a000p-2, 0x1.6db12d6bfb0a5p-45, 0x1.6a20a53917c57p-99},
    {0x1.5600000000000p+0, -0x1.2895a13de8000p-2, -0x1.a8d7ad24c13f0p-44, -0x1.03962d6a3aaccp-98},
    {0x1.5500000000000p+0, -0x1.2596010df7000p-2, -0x1.8e7bc224ea3e3p-44, 0x1.e9dcfa63f6504p-98},
    {0x1.5400000000000p+0, -0x1.22941fbcf8000p-2, 0x1.a6976f5eb0963p-44, -0x1.d432f4ba6ab4ep-98},
    {0x1.5300000000000p+0, -0x1.1f8ff9e48a000p-2, -0x1.7946c040cbe77p-45, 0x1.834e61b83793cp-99},
    {0x1.5200000000000p+0, -0x1.1c898c169a000p-2, 0x1.81410e5c62affp-44, 0x1.c443cc477d115p-100},
    {0x1.5100000000000p+0, -0x1.1980d2dd42000p-2, -0x1.b7b3a7a361c9ap-45, -0x1.469c533155bfbp-100},
    {0x1.5100000000000p+0, -0x1.1980d2dd42000p-2, -0x1.b7b3a7a361c9ap-45, -0x1.469c533155bfbp-100},
    {0x1.5000000000000p+0, -0x1.1675cababa000p-2, -0x1.8380e731f55c4p-44, -0x1.b8b823f067d05p-100},
    {0x1.4f00000000000p+0, -0x1.136870293b000p-2, 0x1.d3e8499d67123p-44, -0x1.24fad6931ae76p-99},
    {0x1.4e00000000000p+0, -0x1.1058bf9ae5000p-2, 0x1.4ab9d817d52cdp-44, 0x1.9c60f598d3a32p-99},
    {0x1.4d00000000000p+0, -0x1.0d46b579ab000p-2, -0x1.d2c81f640e1e6p-44, 0x1.36d19984ae83dp-100},
    {0x1.4c00000000000p+0, -0x1.0a324e2739000p-2, -0x1.c6bee7ef4030ep-47, -0x1.87146f01ad7dfp-107},
    {0x1.4b00000000000p+0, -0x1.071b85fcd6000p-2, 0x1.bcb8ba3e01a11p-44, -0x1.e802019436ff4p-98},
    {0x1.4b00000000000p+0, -0x1.071b85fcd6000p-2, 0x1.bcb8ba3e01a11p-44, -0x1.e802019436ff4p-98},
    {0x1.4a00000000000p+0, -0x1.0402594b4d000p-2, -0x1.036b89ef42d7fp-48, 0x1.6a1bbb899f344p-104},
    {0x1.4900000000000p+0, -0x1.00e6c45ad5000p-2, -0x1.cc68d52e01203p-50, 0x1.674fc7b071796p-104},
    {0x1.4800000000000p+0, -0x1.fb9186d5e4000p-3, 0x1.d572aab993c87p-47, -0x1.34b282480b089p-101},
    {0x1.4700000000000p+0, -0x1.f550a564b8000p-3, 0x1.323e3a09202fep-45, 0x1.cf23f33aff5a5p-99},
    {0x1.4600000000000p+0, -0x1.ef0adcbdc6000p-3, 0x1.b26b79c86af24p-45, -0x1.06429f5a50987p-100},
    {0x1.4600000000000p+0, -0x1.ef0adcbdc6000p-3, 0x1.b26b79c86af24p-45, -0x1.06429f5a50987p-100},
    {0x1.4500000000000p+0, -0x1.e8c0252aa6000p-3, 0x1.6805b80e8e6ffp-45, 0x1.135108e4d9657p-100},
    {0x1.4400000000000p+0, -0x1.e27076e2b0000p-3, 0x1.a342c2af0003cp-44, 0x1.61eaa246b143cp-103},
    {0x1.4300000000000p+0, -0x1.dc1bca0abe000p-3, -0x1.8fac1a628ccc6p-44, 0x1.207c45a95d710p-98},
    {0x1.4200000000000p+0, -0x1.d5c216b4fc000p-3, 0x1.1ba91bbca681bp-45, 0x1.5ff1e1c98c2edp-100},
    {0x1.4200000000000p+0, -0x1.d5c216b4fc000p-3, 0x1.1ba91bbca681bp-45, 0x1.5ff1e1c98c2edp-100},
    {0x1.4100000000000p+0, -0x1.cf6354e09c000p-3, -0x1.771239a07d55bp-45, -0x1.a55a107710287p-99},
    {0x1.4000000000000p+0, -0x1.c8ff7c79aa000p-3, 0x1.7794f689f8434p-45, 0x1.1976d471342b1p-105},
    {0x1.3f00000000000p+0, -0x1.c2968558c2000p-3, 0x1.cfd73dee38a40p-45, -0x1.25403e01ea4fap-99},
    {0x1.3f00000000000p+0, -0x1.c2968558c2000p-3, 0x1.cfd73dee38a40p-45, -0x1.25403e01ea4fap-99},
    {0x1.3e00000000000p+0, -0x1.bc286742d8000p-3, -0x1.9ac53f39d121cp-44, -0x1.ea9e1e2c3dca4p-99},
    {0x1.3d00000000000p+0, -0x1.b5b519e8fc000p-3, 0x1.4b722ec011f31p-44, -0x1.a04f73c1b89f0p-101},
    {0x1.3c00000000000p+0, -0x1.af3c94e80c000p-3, 0x1.a4e633fcd9066p-52, 0x1.468989647465ap-108},
    {0x1.3b00000000000p+0, -0x1.a8becfc882000p-3, -0x1.e3185cf21b9cfp-44, -0x1.854562c0a10acp-100},
    {0x1.3b00000000000p+0, -0x1.a8becfc882000p-3, -0x1.e3185cf21b9cfp-44, -0x1.854562c0a10acp-100},
    {0x1.3a00000000000p+0, -0x1.a23bc1fe2c000p-3, 0x1.539cd91dc9f0bp-44, -0x1.98c27e3f1b66ep-99},
    {0x1.3900000000000p+0, -0x1.9bb362e7e0000p-3, 0x1.1f2a8a1ce0ffcp-45, 0x1.f3daf0daa3cabp-101},
    {0x1.3800000000000p+0, -0x1.9525a9cf46000p-3, 0x1.297137d9f158fp-44, -0x1.c4b3b13282fb5p-98},
    {0x1.3800000000000p+0, -0x1.9525a9cf46000p-3, 0x1.297137d9f158fp-44, -0x1.c4b3b13282fb5p-98},
    {0x1.3700000000000p+0, -0x1.8e928de886000p-3, -0x1.a8154b13d72d5p-44, 0x1.dbfc7e5e39107p-99},
    {0x1.3600000000000p+0, -0x1.87fa06520c000p-3, -0x1.22120401202fcp-44, 0x1.b344296aa3ed2p-98},
    {0x1.3500000000000p+0, -0x1.815c0a1436000p-3, 0x1.02a52f9201ce8p-44, 0x1.58ebca4224419p-100},
    {0x1.3500000000000p+0, -0x1.815c0a1436000p-3, 0x1.02a52f9201ce8p-44, 0x1.58ebca4224419p-100},
    {0x1.3400000000000p+0, -0x1.7ab890210e000p-3, 0x1.bdb9072534a58p-45, -0x1.820191ff85253p-101},
    {0x1.3300000000000p+0, -0x1.740f8f5404000p-3, 0x1.0b66c99018aa1p-44, 0x1.9b685f4abf888p-99},
    {0x1.3300000000000p+0, -0x1.740f8f5404000p-3, 0x1.0b66c99018aa1p-44, 0x1.9b685f4abf888p-99},
    {0x1.3200000000000p+0, -0x1.6d60fe719e000p-3, 0x1.bc6e557134767p-44, -0x1.d0de37da32582p-98},
    {0x1.3100000000000p+0, -0x1.66acd4272a000p-3, -0x1.aa1bdbfc6c785p-44, -0x1.74d9fd53d790ep-98},
    {0x1.3000000000000p+0, -0x1.5ff3070a7a000p-3, 0x1.8586f183bebf2p-44, -0x1.091dd7f35571dp-98},
    {0x1.3000000000000p+0, -0x1.5ff3070a7a000p-3, 0x1.8586f183bebf2p-44, -0x1.091dd7f35571dp-98},
    {0x1.2f00000000000p+0, -0x1.59338d9982000p-3, -0x1.0ba68b7555d4ap-48, -0x1.8ac1c3e21b650p-105},
    {0x1.2e00000000000p+0, -0x1.526e5e3a1c000p-3, 0x1.790ba37fc5238p-44, 0x1.a732c9219ce25p-98},
    {0x1.2e00000000000p+0, -0x1.526e5e3a1c000p-3, 0x1.790ba37fc5238p-44, 0x1.a732c9219ce25p-98},
    {0x1.2d00000000000p+0, -0x1.4ba36f39a6000p-3, 0x1.4354bb3f219e5p-44, -0x1.d57f7da0084bap-99},
    {0x1.2c00000000000p+0, -0x1.44d2b6ccb8000p-3, 0x1.70cc16135783cp-46, 0x1.e1f3be9a83374p-103},
    {0x1.2c00000000000p+0, -0x1.44d2b6ccb8000p-3, 0x1.70cc16135783cp-46, 0x1.e1f3be9a83374p-103},
    {0x1.2b00000000000p+0, -0x1.3dfc2b0ecc000p-3, -0x1.8a72a62b8c13fp-45, -0x1.fd125f880bf71p-99},
    {0x1.2a00000000000p+0, -0x1.371fc201e8000p-3, -0x1.ee8779b2d8abcp-44, -0x1.89fcba07cc9b7p-98},
    {0x1.2a00000000000p+0, -0x1.371fc201e8000p-3, -0x1.ee8779b2d8abcp-44, -0x1.89fcba07cc9b7p-98},
    {0x1.2900000000000p+0, -0x1.303d718e48000p-3, 0x1.680b5ce3ecb05p-50, -0x1.c0b50c68499d9p-104},
    {0x1.2800000000000p+0, -0x1.29552f8200000p-3, 0x1.5b967f4471dfcp-44, 0x1.20b2ef60436f9p-100},
    {0x1.2800000000000p+0, -0x1.29552f8200000p-3, 0x1.5b967f4471dfcp-44, 0x1.20b2ef60436f9p-100},
    {0x1.2700000000000p+0, -0x1.2266f190a6000p-3, 0x1.4d20ab840e7f6p-45, 0x1.778456ec4eb1ep-101},
    {0x1.2600000000000p+0, -0x1.1b72ad52f6000p-3, -0x1.e80a41811a396p-45, -0x1.ae73f3bc7ec85p-99},
    {0x1.2600000000000p+0, -0x1.1b72ad52f6000p-3, -0x1.e80a41811a396p-45, -0x1.ae73f3bc7ec85p-99},
    {0x1.2500000000000p+0, -0x1.1478584674000p-3, -0x1.563451027c750p-46, 0x1.f1909b321f863p-102},
    {0x1.2400000000000p+0, -0x1.0d77e7cd08000p-3, -0x1.cb2cd2ee2f482p-44, 0x1.ea8b8edecd2c1p-98},
    {0x1.2400000000000p+0, -0x1.0d77e7cd08000p-3, -0x1.cb2cd2ee2f482p-44, 0x1.ea8b8edecd2c1p-98},
    {0x1.2300000000000p+0, -0x1.0671512ca6000p-3, 0x1.a47579cdc0a3dp-45, -0x1.2630b385bf6abp-100},
    {0x1.2200000000000p+0, -0x1.fec9131dc0000p-4, 0x1.54555d1ae6607p-44, -0x1.9271dff48f15dp-99},
    {0x1.2200000000000p+0, -0x1.fec9131dc0000p-4, 0x1.54555d1ae6607p-44, -0x1.9271dff48f15dp-99},
    {0x1.2100000000000p+0, -0x1.f0a30c0118000p-4, 0x1.d599e83368e91p-44, 0x1.4cd0ece597166p-100},
    {0x1.2000000000000p+0, -0x1.e27076e2b0000p-4, 0x1.a342c2af0003cp-45, 0x1.61eaa246b143cp-104},
    {0x1.2000000000000p+0, -0x1.e27076e2b0000p-4, 0x1.a342c2af0003cp-45, 0x1.61eaa246b143cp-104},
    {0x1.1f00000000000p+0, -0x1.d4313d66cc000p-4, 0x1.9454379135713p-45, 0x1.e0bb7da9b25dbp-99},
    {0x1.1e00000000000p+0, -0x1.c5e548f5bc000p-4, -0x1.d0c57585fbe06p-46, 0x1.e4e8962699507p-100},
    {0x1.1e00000000000p+0, -0x1.c5e548f5bc000p-4, -0x1.d0c57585fbe06p-46, 0x1.e4e8962699507p-100},
    {0x1.1d00000000000p+0, -0x1.b78c82bb10000p-4, 0x1.25ef7bc3987e7p-44, -0x1.f8824f4ec780dp-99},
    {0x1.1d00000000000p+0, -0x1.b78c82bb10000p-4, 0x1.25ef7bc3987e7p-44, -0x1.f8824f4ec780dp-99},
    {0x1.1c00000000000p+0, -0x1.a926d3a4ac000p-4, -0x1.563650bd22a9cp-44, -0x1.d5263cd4fb3f1p-99},
    {0x1.1b00000000000p+0, -0x1.9ab4246204000p-4, 0x1.8a64826787061p-45, 0x1.d1c376a5972ecp-100},
    {0x1.1b00000000000p+0, -0x1.9ab4246204000p-4, 0x1.8a64826787061p-45, 0x1.d1c376a5972ecp-100},
    {0x1.1a00000000000p+0, -0x1.8c345d6318000p-4, -0x1.b20f5acb42a66p-44, 0x1.254bca8fd9fc2p-100},
    {0x1.1a00000000000p+0, -0x1.8c345d6318000p-4, -0x1.b20f5acb42a66p-44, 0x1.254bca8fd9fc2p-100},
    {0x1.1900000000000p+0, -0x1.7da766d7b0000p-4, -0x1.2cc844480c89bp-44, 0x1.3097ba8ba1667p-102},
    {0x1.1800000000000p+0, -0x1.6f0d28ae58000p-4, 0x1.4b4641b664613p-44, -0x1.9b640ce50c1efp-100},
    {0x1.1800000000000p+0, -0x1.6f0d28ae58000p-4, 0x1.4b4641b664613p-44, -0x1.9b640ce50c1efp-100},
    {0x1.1700000000000p+0, -0x1.60658a9374000p-4, -0x1.0c3b1dee9c4f8p-44, 0x1.b698e64adc49ep-98},
    {0x1.1700000000000p+0, -0x1.60658a9374000p-4, -0x1.0c3b1dee9c4f8p-44, 0x1.b698e64adc49ep-98},
    {0x1.1600000000000p+0, -0x1.51b073f060000p-4, -0x1.83f69278e686ap-44, -0x1.7c8ac25e4e3f0p-99},
    {0x1.1500000000000p+0, -0x1.42edcbea64000p-4, -0x1.bc0eeea7c9acdp-46, 0x1.26da2e689c25ep-100},
    {0x1.1500000000000p+0, -0x1.42edcbea64000p-4, -0x1.bc0eeea7c9acdp-46, 0x1.26da2e689c25ep-100},
    {0x1.1400000000000p+0, -0x1.341d7961bc000p-4, -0x1.1d09299837610p-44, -0x1.344dd408683b3p-98},
    {0x1.1400000000000p+0, -0x1.341d7961bc000p-4, -0x1.1d09299837610p-44, -0x1.344dd408683b3p-98},
    {0x1.1300000000000p+0, -0x1.253f62f0a0000p-4, -0x1.416f8fb69a701p-44, 0x1.33f5d2c3f5a49p-100},
    {0x1.1200000000000p+0, -0x1.16536eea38000p-4, 0x1.47c5e768fa309p-46, -0x1.325e46da42906p-100},
    {0x1.1200000000000p+0, -0x1.16536eea38000p-4, 0x1.47c5e768fa309p-46, -0x1.325e46da42906p-100},
    {0x1.1100000000000p+0, -0x1.0759835990000p-4, 0x1.b8ecfe4b59987p-44, 0x1.d2405deb5794ap-98},
    {0x1.1100000000000p+0, -0x1.0759835990000p-4, 0x1.b8ecfe4b59987p-44, 0x1.d2405deb5794ap-98},
    {0x1.1000000000000p+0, -0x1.f0a30c0118000p-5, 0x1.d599e83368e91p-45, 0x1.4cd0ece597166p-101},
    {0x1.1000000000000p+0, -0x1.f0a30c0118000p-5, 0x1.d599e83368e91p-45, 0x1.4cd0ece597166p-101},
    {0x1.0f00000000000p+0, -0x1.d276b8adb0000p-5, -0x1.6a423c78a64b0p-46, 0x1.5c71899c12331p-104},
    {0x1.0f00000000000p+0, -0x1.d276b8adb0000p-5, -0x1.6a423c78a64b0p-46, 0x1.5c71899c12331p-104},
    {0x1.0e00000000000p+0, -0x1.b42dd71198000p-5, 0x1.c827ae5d6704cp-46, 0x1.2645ad50c7673p-102},
    {0x1.0d00000000000p+0, -0x1.95c830ec90000p-5, 0x1.c148297c5feb8p-45, -0x1.7e330f883ddbbp-100},
    {0x1.0d00000000000p+0, -0x1.95c830ec90000p-5, 0x1.c148297c5feb8p-45, -0x1.7e330f883ddbbp-100},
    {0x1.0c00000000000p+0, -0x1.77458f6330000p-5, 0x1.181dce586af09p-44, -0x1.2960b1e4dfb81p-99},
    {0x1.0c00000000000p+0, -0x1.77458f6330000p-5, 0x1.181dce586af09p-44, -0x1.2960b1e4dfb81p-99},
    {0x1.0b00000000000p+0, -0x1.58a5bafc90000p-5, 0x1.b2b739570ad39p-45, -0x1.48dd980930a36p-99},
    {0x1.0b00000000000p+0, -0x1.58a5bafc90000p-5, 0x1.b2b739570ad39p-45, -0x1.48dd980930a36p-99},
    {0x1.0a00000000000p+0, -0x1.39e87b9fe8000p-5, -0x1.eafd480ad9015p-44, -0x1.7229c8d57ae1ep-98},
    {0x1.0a00000000000p+0, -0x1.39e87b9fe8000p-5, -0x1.eafd480ad9015p-44, -0x1.7229c8d57ae1ep-98},
    {0x1.0900000000000p+0, -0x1.1b0d989240000p-5, 0x1.3401e9ae889bbp-44, -0x1.dbf412a68ff1ap-99},
    {0x1.0900000000000p+0, -0x1.1b0d989240000p-5, 0x1.3401e9ae889bbp-44, -0x1.dbf412a68ff1ap-99},
    {0x1.0800000000000p+0, -0x1.f829b0e780000p-6, -0x1.980267c7e09e4p-45, 0x1.0dd605151051fp-100},
    {0x1.0700000000000p+0, -0x1.b9fc027b00000p-6, 0x1.b9a010ae6922ap-44, -0x1.1bcc33ffb6a66p-99},
    {0x1.0700000000000p+0, -0x1.b9fc027b00000p-6, 0x1.b9a010ae6922ap-44, -0x1.1bcc33ffb6a66p-99},
    {0x1.0600000000000p+0, -0x1.7b91b07d60000p-6, 0x1.3b955b602ace4p-44, -0x1.6bc01dcd4f103p-98},
    {0x1.0600000000000p+0, -0x1.7b91b07d60000p-6, 0x1.3b955b602ace4p-44, -0x1.6bc01dcd4f103p-98},
    {0x1.0500000000000p+0, -0x1.3cea443470000p-6, 0x1.6a2c432d6a40bp-44, -0x1.8bc866341e5c6p-99},
    {0x1.0500000000000p+0, -0x1.3cea443470000p-6, 0x1.6a2c432d6a40bp-44, -0x1.8bc866341e5c6p-99},
    {0x1.0400000000000p+0, -0x1.fc0a8b0fc0000p-7, -0x1.f1e7cf6d3a69cp-50, 0x1.50aa4829f882ep-105},
    {0x1.0400000000000p+0, -0x1.fc0a8b0fc0000p-7, -0x1.f1e7cf6d3a69cp-50, 0x1.50aa4829f882ep-105},
    {0x1.0300000000000p+0, -0x1.7dc475f820000p-7, 0x1.eb1245b5da1f5p-44, -0x1.06f9a850a4a18p-101},
    {0x1.0300000000000p+0, -0x1.7dc475f820000p-7, 0x1.eb1245b5da1f5p-44, -0x1.06f9a850a4a18p-101},
    {0x1.0200000000000p+0, -0x1.fe02a6b100000p-8, -0x1.9e23f0dda40e4p-46, -0x1.dc282d2b3db2cp-100},
    {0x1.0200000000000p+0, -0x1.fe02a6b100000p-8, -0x1.9e23f0dda40e4p-46, -0x1.dc282d2b3db2cp-100},
    {0x1.0100000000000p+0, -0x1.ff00aa2b00000p-9, -0x1.0bc04a086b56ap-45, 0x1.2cad225b9996bp-99},
    {0x1.0100000000000p+0, -0x1.ff00aa2b00000p-9, -0x1.0bc04a086b56ap-45, 0x1.2cad225b9996bp-99},
    {0x1.0000000000000p+0, 0.0, 0.0, 0.0},
};

// Row j: 2^(j/128) to 106 bits as a sum of two doubles.
constexpr DD kExpRows[128] = {
    {0x1.0000000000000p+0, 0.0},
    {0x1.0163da9fb3335p+0, 0x1.b61299ab8cdb7p-54},
    {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.04315e86e7f85p+0, -0x1.0a31c1977c96ep-54},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0706b29ddf6dep+0, -0x1.c91dfe2b13c27p-55},
    {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.09e3ecac6f383p+0, 0x1.1487818316136p-54},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.0cc922b7247f7p+0, 0x1.01edc16e24f71p-54},
    {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},
    {0x1.0fb66affed31bp+0, -0x1.b9bedc44ebd7bp-57},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.12abdc06c31ccp+0, -0x1.1b514b36ca5c7p-58},
    {0x1.1429aaea92de0p+0, -0x1.32fbf9af1369ep-54},
    {0x1.15a98c8a58e51p+0, 0x1.2406ab9eeab0ap-55},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.18af9388c8deap+0, -0x1.11023d1970f6cp-54},
    {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1bbe084045cd4p+0, -0x1.95386352ef607p-54},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.1ed5022fcd91dp+0, -0x1.1df98027bb78cp-54},
    {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.21f49917ddc96p+0, 0x1.2a97e9494a5eep-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.251ce4fb2a63fp+0, 0x1.ac155bef4f4a4p-55},
    {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.284dfe1f56381p+0, -0x1.a4c3a8c3f0d7ep-54},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.2b87fd0dad990p+0, -0x1.10adcd6381aa4p-59},
    {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.2ecafa93e2f56p+0, 0x1.1ca0f45d52383p-56},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.32170fc4cd831p+0, 0x1.a9ce78e18047cp-55},
    {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.356c55f929ff1p+0, -0x1.b5cee5c4e4628p-55},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.38cae6d05d866p+0, -0x1.e958d3c9904bdp-54},
    {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3c32dc313a8e5p+0, -0x1.efff8375d29c3p-54},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.3fa4504ac801cp+0, -0x1.7d023f956f9f3p-54},
    {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.431f5d950a897p+0, -0x1.1c7dde35f7999p-55},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80d0p-59},
    {0x1.46a41ed1d0057p+0, 0x1.c944bd1648a76p-54},
    {0x1.486a2b5c13cd0p+0, 0x1.3c1a3b69062f0p-56},
    {0x1.4a32af0d7d3dep+0, 0x1.9cb62f3d1be56p-54},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.4dcb299fddd0dp+0, 0x1.8ecdbbc6a7833p-54},
    {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.516daa2cf6642p+0, -0x1.f768569bd93efp-55},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.551a4ca5d920fp+0, -0x1.d689cefede59bp-55},
    {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.58d12d497c7fdp+0, 0x1.295e15b9a1de8p-55},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.5c9268a5946b7p+0, 0x1.c4b1b816986a2p-60},
    {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.605e1b976dc09p+0, -0x1.3e2429b56de47p-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.6434634ccc320p+0, -0x1.c483c759d8933p-55},
    {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.68155d44ca973p+0, 0x1.038ae44f73e65p-57},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.6c012750bdabfp+0, -0x1.2895667ff0b0dp-56},
    {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.6ff7df9519484p+0, -0x1.83c0f25860ef6p-55},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.73f9a48a58174p+0, -0x1.0a8d96c65d53cp-54},
    {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.780694fde5d3fp+0, 0x1.866b80a02162dp-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.7c1ed0130c132p+0, 0x1.f124cd1164dd6p-54},
    {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.80427543e1a12p+0, -0x1.27c86626d972bp-54},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.8471a4623c7adp+0, -0x1.8d684a341cdfbp-55},
    {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.88ac7d98a6699p+0, 0x1.994c2f37cb53ap-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.8cf3216b5448cp+0, -0x1.0d55e32e9e3aap-56},
    {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.9145b0b91ffc6p+0, -0x1.dd6792e582524p-54},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.95a44cbc8520fp+0, -0x1.64b7c96a5f039p-56},
    {0x1.97d829fde4e50p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.9a0f170ca07bap+0, -0x1.173bd91cee632p-54},
    {0x1.9c49182a3f090p+0, 0x1.c7c46b071f2bep-56},
    {0x1.9e86319e32323p+0, 0x1.824ca78e64c6ep-56},
    {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a309bec4a2d33p+0, 0x1.6305c7ddc36abp-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.a799e1330b358p+0, 0x1.bcb7ecac563c7p-54},
    {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ac36bbfd3f37ap+0, -0x1.f9234cae76cd0p-55},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.b0e07298db666p+0, -0x1.bdef54c80e425p-54},
    {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b59728de5593ap+0, -0x1.c71dfbbba6de3p-54},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.ba5b030a1064ap+0, -0x1.efcd30e54292ep-54},
    {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.bf2c25bd71e09p+0, -0x1.efdca3f6b9c73p-54},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.c40ab5fffd07ap+0, 0x1.b4537e083c60ap-54},
    {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.c8f6d9406e7b5p+0, 0x1.1acbc48805c44p-56},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.cdf0b555dc3fap+0, -0x1.dd83b53829d72p-55},
    {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d2f87080d89f2p+0, -0x1.d487b719d8578p-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.d80e316c98398p+0, -0x1.11ec18beddfe8p-54},
    {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dd321f301b460p+0, 0x1.2da5778f018c3p-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.e264614f5a129p+0, -0x1.7b627817a1496p-54},
    {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.e7a51fbc74c83p+0, 0x1.2d522ca0c8de2p-54},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.ecf482d8e67f1p+0, -0x1.c93f3b411ad8cp-54},
    {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6b0p-54},
    {0x1.f252b376bba97p+0, 0x1.3a1a5bf0d8e43p-54},
    {0x1.f50765b6e4540p+0, 0x1.9d3e12dd8a18bp-54},
    {0x1.f7bfdad9cbe14p+0, -0x1.dbb12d006350ap-54},
    {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
    {0x1.fd3c22b8f71f1p+0, 0x1.2eb74966579e7p-57},
};

uint64_t Bits(double x) {
    return std::bit_cast<uint64_t>(x);
}
double FromBits(uint64_t bits) {
    return std::bit_cast<double>(bits);
}

// 2^n for n in [-1022, 1023].
double Power2(int n) {
    return FromBits(uint64_t(n + 1023) << 52);
}

// y 2^n for n in [-1100, 1100], exact wherever the result is a double (else rounded once,
// so an overflow gives infinity).
double Scale(double y, int n) {
    if (n > 1023) return y * 0x1p1023 * Power2(n - 1023);
    if (n < -1022) return y * Power2(n + 600) * 0x1p-600;
    return y * Power2(n);
}

// a + b exactly as s + e (Knuth).
DD TwoSum(double a, double b) {
    const double s = a + b, bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// The same where |a| >= |b| or a = 0 (Dekker).
DD FastTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// a as two halves of 26 bits or fewer (Veltkamp); |a| below 2^995.
DD Split(double a) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    const double hi = c - (c - a);
    return {hi, a - hi};
}

// a b exactly as p + e (Dekker), without a fused multiply-add.
DD TwoProd(double a, double b) {
    const double p = a * b;
    const DD x = Split(a), y = Split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

// Sums and products of pairs, each to about 2^-104 of itself.
DD Add(DD a, DD b) {
    DD s = TwoSum(a.hi, b.hi);
    const DD t = TwoSum(a.lo, b.lo);
    s = FastTwoSum(s.hi, s.lo + t.hi);
    return FastTwoSum(s.hi, s.lo + t.lo);
}

DD Add(DD a, double b) {
    const DD s = TwoSum(a.hi, b);
    return FastTwoSum(s.hi, s.lo + a.lo);
}

DD Mul(DD a, DD b) {
    const DD p = TwoProd(a.hi, b.hi);
    return FastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

DD Mul(DD a, double b) {
    const DD p = TwoProd(a.hi, b);
    return FastTwoSum(p.hi, p.lo + a.lo * b);
}

// a + b rounded to odd: exact, else the neighbour of the sum whose last bit is 1.
double AddRoundedToOdd(double a, double b) {
    const DD s = TwoSum(a, b);
    uint64_t bits = Bits(s.hi);
    if (s.lo != 0 && (bits & 1) == 0) {
        if ((s.lo > 0) == (s.hi > 0)) {
            ++bits;
        } else {
            --bits;
        }
    }
    return FromBits(bits);
}

// a + b + c rounded once to nearest (Boldo and Melquiond): the low part rounded to odd
// keeps enough of itself for the last rounding to be the right one.
double RoundSum(double a, double b, double c) {
    const DD u = TwoSum(b, c);
    const DD t = TwoSum(a, u.hi);
    return t.hi + AddRoundedToOdd(t.lo, u.lo);
}

// Whether the value h + l, within bound of the exact one, settles its rounding; if so
// *result is it.
bool Settled(double h, double l, double bound, double* result) {
    const double up = h + (l + bound), down = h + (l - bound);
    *result = up;
    return up == down;
}

// ---- The logarithm ----

// A positive x as e, the row and z: log x = e log 2 - log r + log(1 + z).
struct LogArgument {
    double e;
    const LogRow* row;
    double z;
};

// x's bits as those of a positive normal 2^-scale x.
inline LogArgument ReduceLog(uint64_t bits, int scale) {
    const uint64_t fraction = bits & kMantissaMask;
    const int i = int(fraction >> 44);
    // From row 106 on m is halved and e raised, without a branch.
    const int halved = i >= 106 ? 1 : 0;
    const int e = int(bits >> 52) - 1023 - scale + halved;
    const double m = FromBits(fraction | (kOneBits - (uint64_t(halved) << 52)));
    const LogRow& row = kLogRows[i];
    // z = m r - 1 is exact: m's top 26 bits times r is exact, and so is its difference
    // from 1 (the product is within 2^-7 of 1); the remaining 27 bits times r is exact
    // too; and z is a multiple of 2^-61 (of ulp(m) times r's last bit) below 2^-8, a
    // double, so their sum is exact.
    const double mHigh = FromBits(Bits(m) & ~uint64_t{0x7ffffff});
    return {double(e), &row, (mHigh * row.r - 1.0) + (m - mHigh) * row.r};
}

// log x = a + b.hi + b.lo to about 2^-105 of itself, |b| small beside |a|.
struct LogSum {
    double a;
    DD b;
};

LogSum LogExactly(const LogArgument& g) {
    const double z = g.z;
    // log(1 + z) = z - z^2/2 + z^3 R(z), R(z) = sum over k from 3 to 14 of
    // (-1)^(k+1) z^(k-3) / k: its terms from k = 8 on in doubles, the rest in pairs.
    const double tail =
        -0x1.0p-3 + z * (0x1.c71c71c71c71cp-4 +
                         z * (-0x1.999999999999ap-4 +
                              z * (0x1.745d1745d1746p-4 +
                                   z * (-0x1.5555555555555p-4 +
                                        z * (0x1.3b13b13b13b14p-4 + z * -0x1.2492492492492p-4)))));
    DD series = Add(kSeventh, tail * z);
    series = Add(Mul(series, z), DD{-kSixth.hi, -kSixth.lo});
    series = Add(Mul(series, z), kFifth);
    series = Add(Mul(series, z), DD{-kQuarter.hi, -kQuarter.lo});
    series = Add(Mul(series, z), kThird);
    const DD square = TwoProd(z, z);
    DD b = Mul(Mul(square, z), series);
    b = Add(b, DD{-0.5 * square.hi, -0.5 * square.lo});
    // Exact: both are multiples of 2^-42 below 2^11.
    const double top = g.e * kLn2Hi + g.row->logHi;
    const DD a = TwoSum(top, z);
    b = Add(b, a.lo);
    b = Add(b, g.e * kLn2Mid);
    b = Add(b, g.e * kLn2Lo);
    b = Add(b, g.row->logMid);
    b = Add(b, g.row->logLo);
    return {a.hi, b};
}

// Positive normal x's bits and scale as in ReduceLog; x = 1 gives +0.
double LogOfNormal(uint64_t bits, int scale) {
    const LogArgument g = ReduceLog(bits, scale);
    const double z = g.z, z2 = z * z;
    // log(1 + z) - z = z^2 (-1/2 + z P(z)) to 2^-59 z^2, P of degree 5 in Estrin's form.
    const double p01 = 0x1.5555555555555p-2 + z * -0x1.0p-2;
    const double p23 = 0x1.999999999999ap-3 + z * -0x1.5555555555555p-3;
    const double p45 = 0x1.2492492492492p-3 + z * -0x1.0p-3;
    const double q = z2 * (-0.5 + z * (p01 + z2 * (p23 + z2 * p45)));
    // log x = h + l with h = top + z's multiple of 2^-42 (exact: both are multiples of
    // 2^-42 below 2^11) and l the rest; around 1, where top is 0, h is z itself.
    const double top = g.e * kLn2Hi + g.row->logHi;
    const double shifter = top == 0 ? 0.0 : 0x1.8p10;
    const double zHigh = (z + shifter) - shifter;
    const double h = top + zHigh;
    const double l = ((z - zHigh) + (g.row->logMid + g.e * kLn2LoShort)) + q;
    // The error: the series' end and q's and l's roundings, within 2^-50 z^2; log 2's
    // remainder, the rows' last parts and l's roundings of the small terms, within
    // 2^-82 |top| (which is at least 2^-9 where it is not 0).
    const double bound = 0x1p-50 * z2 + 0x1p-82 * std::fabs(top);
    double result;
    if (Settled(h, l, bound, &result)) return result;
    const LogSum s = LogExactly(g);
    return RoundSum(s.a, s.b.hi, s.b.lo);
}

// ---- The exponential ----

// x = (128 K + j) log(2) / 128 + r.
struct ExpArgument {
    double k;
    int j, K;
    DD r;
};

// For |x.hi| <= 746; r.hi + r.lo within 2^-112 of r and within 2^-8.5 of 0, not
// normalized (r.lo may reach 2^-60).
inline ExpArgument ReduceExp(double x) {
    const double k = (x * kInvLn2x128 + kShifter) - kShifter;
    const int64_t n = int64_t(k);
    const int j = int(n & 127);
    // Exact: k kLn2by128Hi has at most 52 bits and lies within a factor of 2 of x.
    const DD r = TwoSum(x - k * kLn2by128Hi, -(k * kLn2by128Mid));
    return {k, j, int((n - j) / 128), r};
}

// exp(x.hi + x.lo), to about 2^-105 and then rounded exactly, |x.lo| below ulp(x.hi).
double ExpExactly(DD x) {
    if (x.hi > 710.0) return kInfinity;
    if (x.hi < -746.0) return 0.0;
    const ExpArgument g = ReduceExp(x.hi);
    const DD r = Add(Add(g.r, x.lo), -(g.k * kLn2by128Lo));
    const double rh = r.hi;
    // exp(r) - 1 = rh + rh^2 S(rh) + r.lo exp(rh), S(rh) = sum over k from 2 to 12 of
    // rh^(k-2) / k!: its terms from k = 7 on in doubles, the rest in pairs.
    const double tail =
        0x1.a01a01a01a01ap-13 +
        rh * (0x1.a01a01a01a01ap-16 +
              rh * (0x1.71de3a556c734p-19 +
                    rh * (0x1.27e4fb7789f5cp-22 +
                          rh * (0x1.ae64567f544e4p-26 + rh * 0x1.1eed8eff8d898p-29))));
    DD series = Add(kInverseFactorial[6], tail * rh);
    for (int k = 5; k >= 2; --k) series = Add(Mul(series, rh), kInverseFactorial[k]);
    DD e = Add(Mul(TwoProd(rh, rh), series), rh);
    e = Add(e, r.lo * (1.0 + e.hi));
    const DD& t = kExpRows[g.j];
    // exp x = 2^K (t.hi + p), p = t.lo + t (exp(r) - 1).
    const DD p = Add(Mul(t, e), t.lo);
    const double d = RoundSum(t.hi, p.hi, p.lo);
    if (g.K >= -1021) return Scale(d, g.K);
    // Results below 2^-1022 have their last bit at 2^-1074, 2^(-1074-K) here: the sum
    // c + t.hi + p with c = 2^(-1022-K) rounds there, and so does the result.
    const double c = Power2(-1022 - g.K);
    if (d >= c) return Scale(d, g.K);
    const DD y = TwoSum(t.hi, p.hi);
    const DD s = TwoSum(c, y.hi);
    const DD u = TwoSum(s.lo, y.lo);
    return Scale(RoundSum(s.hi, u.hi, u.lo + p.lo) - c, g.K);
}

}  // namespace

namespace exact_math {

double Log(double x) {
    const uint64_t bits = Bits(x);
    if (bits - kSmallestNormalBits < kInfinityBits - kSmallestNormalBits) {
        return LogOfNormal(bits, 0);
    }
    if (x != x) return x + x;
    if ((bits << 1) == 0) return -kInfinity;
    if (bits >> 63) return FromBits(kNaNBits);
    if (bits == kInfinityBits) return x;
    return LogOfNormal(Bits(x * 0x1p54), 54);  // a subnormal
}

double Exp(double x) {
    if (!(std::fabs(x) <= 707.0)) {  // results near or past the ends of the range, or a NaN
        if (x != x) return x + x;
        return ExpExactly({x, 0.0});
    }
    const ExpArgument g = ReduceExp(x);
    const double rh = g.r.hi, rl = g.r.lo - g.k * kLn2by128Lo;
    // exp(r) - 1 = rh + s to 2^-72 with
    // s = rl (1 + rh) + rh^2 (1/2 + rh/6 + rh^2/24 + rh^3/120 + rh^4/720).
    const double rh2 = rh * rh;
    const double q = (0x1.5555555555555p-3 + rh * 0x1.5555555555555p-5) +
                     rh2 * (0x1.1111111111111p-7 + rh * 0x1.6c16c16c16c17p-10);
    const double s = rl * (1.0 + rh) + rh2 * (0.5 + rh * q);
    const DD& t = kExpRows[g.j];
    // t (1 + rh + s) = t.hi + t.hi rh + (t.hi s + t.lo (1 + rh + s)).
    const DD p = TwoProd(t.hi, rh);
    const DD h = TwoSum(t.hi, p.hi);
    const double l = h.lo + p.lo + t.hi * s + t.lo + t.lo * (rh + s);
    // The error, s's and l's roundings and the series' end, within 2^-66.5 of h (h >= 1/2).
    double result;
    if (Settled(h.hi, l, 0x1p-64 * h.hi, &result)) return result * Power2(g.K);
    return ExpExactly({x, 0.0});
}

double Pow(double x, double y) {
    if (y == 0 || x == 1) return 1.0;
    if (!(x > 0 && x < kInfinity) || !(std::fabs(y) < kInfinity)) return FromBits(kNaNBits);
    const uint64_t bits = Bits(x);
    const bool subnormal = bits < kSmallestNormalBits;
    const LogSum s = LogExactly(ReduceLog(subnormal ? Bits(x * 0x1p54) : bits, subnormal ? 54 : 0));
    const DD a = TwoSum(s.a, s.b.hi);
    const DD log = FastTwoSum(a.hi, a.lo + s.b.lo);
    const double product = y * log.hi;
    if (!(std::fabs(product) <= 746.0)) return product > 0 ? kInfinity : 0.0;
    const DD p = TwoProd(y, log.hi);
    return ExpExactly(FastTwoSum(p.hi, p.lo + y * log.lo));
}

}  // namespace exact_math
