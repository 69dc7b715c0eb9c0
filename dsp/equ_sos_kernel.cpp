#include "dsp/equ_sos.h"
#include "dsp/equ_sos_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {
constexpr double Pi = std::numbers::pi;
} // namespace

// ---------------------------------------------------------------------------------------------
// Response evaluation.
//
// The cost of a response is one log and one arctangent per point and section. Both are computed
// here by short polynomials written once for plain doubles and for vectors of four, with the same
// operations in the same order: a point gives the same bits whichever path computes it, so a
// section subtracted from a sum takes out exactly what it put in.

// The helpers below are always inlined, so vector arguments never cross a call boundary.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

typedef double v4d __attribute__((vector_size(32)));
typedef int64_t v4i __attribute__((vector_size(32)));
typedef float v4f __attribute__((vector_size(16)));

#define DSP_INLINE inline __attribute__((always_inline))

DSP_INLINE uint64_t toBits(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return b;
}
DSP_INLINE double fromBits(uint64_t b)
{
    double x;
    std::memcpy(&x, &b, 8);
    return x;
}
DSP_INLINE v4i toBits(v4d x)
{
    return (v4i)x;
}
DSP_INLINE v4d fromBits(v4i b)
{
    return (v4d)b;
}
DSP_INLINE double select(bool c, double a, double b)
{
    return c ? a : b;
}
DSP_INLINE v4d select(v4i c, v4d a, v4d b)
{
    return c ? a : b;
}

constexpr double Sqrt2 = 1.4142135623730951;
constexpr double Ln2 = 0.6931471805599453;
constexpr double Log10e = 0.4342944819032518;
constexpr double TanPi8 = 0.41421356237309503;

// log10 of a positive normal finite m: m = 2^e·x with x in [1/√2, √2), then the atanh series
// of (x−1)/(x+1) (|s| ≤ 0.172, error below 1e-14).
template <class V>
DSP_INLINE V log10Normal(V m)
{
    const auto b = toBits(m);
    V e = fromBits(((b >> 52) & 0x7ff) | 0x4330000000000000) - 4503599627370496.0;
    V x = fromBits((b & 0x000fffffffffffff) | 0x3ff0000000000000);
    const auto big = x > Sqrt2;
    x = select(big, x * 0.5, x);
    e = select(big, e - 1022.0, e - 1023.0);
    const V s = (x - 1.0) / (x + 1.0);
    const V s2 = s * s;
    V p = s2 * (1.0 / 15) + 1.0 / 13;
    p = p * s2 + 1.0 / 11;
    p = p * s2 + 1.0 / 9;
    p = p * s2 + 1.0 / 7;
    p = p * s2 + 1.0 / 5;
    p = p * s2 + 1.0 / 3;
    p = p * s2 + 1.0;
    return (e * Ln2 + 2.0 * s * p) * Log10e;
}

// atan2 for (y, x) not both zero: octant reduction to |t| ≤ tan(π/8), then the odd series
// (error below 1e-10 rad).
template <class V>
DSP_INLINE V atan2Nonzero(V y, V x)
{
    const auto signMask = toBits(V{} * -1.0); // the bits of -0.0
    const V ax = fromBits(toBits(x) & ~signMask);
    const V ay = fromBits(toBits(y) & ~signMask);
    const auto steep = ay > ax;
    const V mx = select(steep, ay, ax);
    const V mn = select(steep, ax, ay);
    // one division: t = mn/mx, or (mn − mx)/(mn + mx) = (t − 1)/(t + 1) above tan(π/8)
    const auto big = mn > TanPi8 * mx;
    const V a = select(big, mn - mx, mn) / select(big, mn + mx, mx);
    const V t2 = a * a;
    V p = t2 * (-1.0 / 23) + 1.0 / 21;
    p = p * t2 - 1.0 / 19;
    p = p * t2 + 1.0 / 17;
    p = p * t2 - 1.0 / 15;
    p = p * t2 + 1.0 / 13;
    p = p * t2 - 1.0 / 11;
    p = p * t2 + 1.0 / 9;
    p = p * t2 - 1.0 / 7;
    p = p * t2 + 1.0 / 5;
    p = p * t2 - 1.0 / 3;
    p = p * t2 + 1.0;
    V r = select(big, a * p + Pi / 4, a * p);
    r = select(steep, Pi / 2 - r, r);
    r = select(x < 0.0, Pi - r, r);
    return fromBits(toBits(r) | (toBits(y) & signMask));
}

struct Coefs {
    double b0, b1, b2, a1, a2;
    explicit Coefs(const TSOSCoefficients& k) : b0(k.b0), b1(k.b1), b2(k.b2), a1(k.a1), a2(k.a2) {}
};

// The parts of one evaluation: |N|², |D|² and N·conj(D).
template <class V>
struct Parts {
    V nn, dd, m, pr, pi;
};

template <class V>
DSP_INLINE Parts<V> parts(const Coefs& k, V c1, V s1, V c2, V s2)
{
    // H(e^{jw}) = N/D with N = b0 + b1·e^{-jw} + b2·e^{-2jw}, D = 1 − a1·e^{-jw} − a2·e^{-2jw}.
    const V nr = k.b0 + k.b1 * c1 + k.b2 * c2;
    const V ni = V{} - (k.b1 * s1 + k.b2 * s2);
    const V dr = 1.0 - k.a1 * c1 - k.a2 * c2;
    const V di = k.a1 * s1 + k.a2 * s2;
    Parts<V> r;
    r.nn = nr * nr + ni * ni;
    r.dd = dr * dr + di * di;
    r.m = r.nn / r.dd;
    // arg(N/D) = arg(N·conj(D)), which needs no division.
    r.pr = nr * dr + ni * di;
    r.pi = ni * dr - nr * di;
    return r;
}

constexpr double MinNormal = 2.2250738585072014e-308;
constexpr double MaxFinite = 1.7976931348623157e308;

TPointResponse evaluate(const Coefs& k, double c1, double s1, double c2, double s2)
{
    const Parts<double> p = parts<double>(k, c1, s1, c2, s2);
    if (p.dd == 0) // a pole on the point: H is not finite
        return {p.nn == 0 ? -1000.0 : 1000.0, 0.0};
    if (p.nn == 0)
        return {-1000.0, 0.0};
    double level;
    if (p.m >= MinNormal && p.m <= MaxFinite)
        level = 10.0 * log10Normal(p.m);
    else
        level = p.m > 1 ? 1000.0 : p.m > 0 ? std::max(10.0 * std::log10(p.m), -1000.0) : -1000.0;
    return {level, atan2Nonzero(p.pi, p.pr)};
}

// Adds (sign +1) or subtracts (−1) one section's response on points [0, count) given as
// separate cos/sin arrays.
// (Not under sanitizers: their runtimes are not ready when the loader picks the clone.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) \
    && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void applySection(const Coefs& k, double sign, const double* c1, const double* s1, const double* c2,
                  const double* s2, int count, float* dB, float* phase)
{
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        v4d vc1, vs1, vc2, vs2;
        std::memcpy(&vc1, c1 + i, 32);
        std::memcpy(&vs1, s1 + i, 32);
        std::memcpy(&vc2, c2 + i, 32);
        std::memcpy(&vs2, s2 + i, 32);
        const Parts<v4d> p = parts<v4d>(k, vc1, vs1, vc2, vs2);
        const v4i usual = (p.m >= MinNormal) & (p.m <= MaxFinite) & (p.nn != 0.0);
        v4d level = 10.0 * log10Normal(p.m);
        v4d ph = atan2Nonzero(p.pi, p.pr);
        if (!(usual[0] & usual[1] & usual[2] & usual[3])) {
            for (int j = 0; j < 4; ++j)
                if (!usual[j]) {
                    const TPointResponse r = evaluate(k, c1[i + j], s1[i + j], c2[i + j], s2[i + j]);
                    level[j] = r.level;
                    ph[j] = r.phase;
                }
        }
        v4f fd, fp;
        std::memcpy(&fd, dB + i, 16);
        std::memcpy(&fp, phase + i, 16);
        fd = __builtin_convertvector(__builtin_convertvector(fd, v4d) + sign * level, v4f);
        fp = __builtin_convertvector(__builtin_convertvector(fp, v4d) + sign * ph, v4f);
        std::memcpy(dB + i, &fd, 16);
        std::memcpy(phase + i, &fp, 16);
    }
    for (; i < count; ++i) {
        const TPointResponse r = evaluate(k, c1[i], s1[i], c2[i], s2[i]);
        dB[i] = float(double(dB[i]) + sign * r.level);
        phase[i] = float(double(phase[i]) + sign * r.phase);
    }
}

// A run is evaluated in blocks whose cos/sin columns sit on the stack, shared by all sections.
constexpr int Block = 128;

struct TrigBlock {
    alignas(32) double c1[Block];
    alignas(32) double s1[Block];
    alignas(32) double c2[Block];
    alignas(32) double s2[Block];
};

} // namespace

TPointResponse EvaluateSection(const TSOSCoefficients& c, const TTrigPoint& t)
{
    return evaluate(Coefs(c), t.c1, t.s1, t.c2, t.s2);
}

std::array<TRun, ResponseRunCount> ResponseRuns(int n)
{
    std::array<TRun, ResponseRunCount> runs{};
    n = std::max(n, 0);
    const int base = n / ResponseRunCount;
    const int extra = n % ResponseRunCount;
    int start = 0;
    for (int k = 0; k < ResponseRunCount; ++k) {
        const int count = base + (k < extra ? 1 : 0);
        runs[size_t(k)] = {start, count};
        start += count;
    }
    return runs;
}

void ComputeResponseRun(const TTrigPoint* trig, const float* hw, TRun r, std::span<const TResponseJob> jobs)
{
    TrigBlock t;
    for (int from = r.start; from < r.start + r.count; from += Block) {
        const int n = std::min(Block, r.start + r.count - from);
        for (int i = 0; i < n; ++i) {
            if (trig) {
                const TTrigPoint& p = trig[from + i];
                t.c1[i] = p.c1, t.s1[i] = p.s1, t.c2[i] = p.c2, t.s2[i] = p.s2;
            } else {
                const double w = hw[from + i];
                t.c1[i] = std::cos(w), t.s1[i] = std::sin(w), t.c2[i] = std::cos(2.0 * w), t.s2[i] = std::sin(2.0 * w);
            }
        }
        for (const TResponseJob& job : jobs)
            if (job.dB && job.phase)
                applySection(Coefs(job.coef), job.DeleteResponse ? -1.0 : 1.0, t.c1, t.s1, t.c2, t.s2, n,
                             job.dB + from, job.phase + from);
    }
}
