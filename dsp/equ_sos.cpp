#include "dsp/equ_sos.h"

#include "core/versioning.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;

// A design in the usual normalised form before the stored sign of a1 and a2.
struct Normalised {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

Normalised divide(double b0, double b1, double b2, double a0, double a1, double a2)
{
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// The inverse of a normalised section: numerator and denominator swap places.
Normalised inverse(const Normalised& n)
{
    return {1.0 / n.b0, n.a1 / n.b0, n.a2 / n.b0, n.b1 / n.b0, n.b2 / n.b0};
}

bool finite(const TSOSCoefficients& c)
{
    return std::isfinite(c.b0) && std::isfinite(c.b1) && std::isfinite(c.b2) && std::isfinite(c.a1)
        && std::isfinite(c.a2);
}

// Rounded to single once, then negated into the stored convention (0 − x keeps zeros positive).
TSOSCoefficients store(const Normalised& n)
{
    TSOSCoefficients c;
    c.b0 = float(n.b0);
    c.b1 = float(n.b1);
    c.b2 = float(n.b2);
    c.a1 = 0.0f - float(n.a1);
    c.a2 = 0.0f - float(n.a2);
    return c;
}

// The peak design shared by FPeak and FPeakAddapt: numerator gain beta, denominator alpha/A.
Normalised peak(double beta, double alphaOverA, double cosW)
{
    return divide(1 + beta, -2 * cosW, 1 - beta, 1 + alphaOverA, -2 * cosW, 1 - alphaOverA);
}

} // namespace

TSOSDesign DesignSOS(TFilterType type, float frec, float gdB, float q, float fsample)
{
    TSOSDesign d;
    Normalised n;
    const bool boost = gdB > 0;
    const bool flat = gdB == 0;

    // Intermediates in single precision, as the units compute them.
    const float omega = float(2.0 * Pi * double(frec) / double(fsample));
    const float sinW = float(std::sin(double(omega)));
    const float cosW = float(std::cos(double(omega)));
    const float alpha = float(double(sinW) / (2.0 * double(q)));
    const float A = float(std::pow(10.0, double(gdB) / 40.0));
    const double c = cosW;
    const double al = alpha;
    const double Ad = A;

    switch (type) {
    case FPeak:
        if (!flat)
            n = peak(al * Ad, al / Ad, c);
        break;
    case FLowPass:
    case FPasoBajoQ:
        n = divide((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + al, -2 * c, 1 - al);
        break;
    case FHighPass:
    case FPasoAltoQ:
        n = divide((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + al, -2 * c, 1 - al);
        break;
    case FLowShelving:
        if (!flat) {
            const double s = float(std::sqrt(Ad) / double(q) * double(sinW));
            n = divide(Ad * ((Ad + 1) - (Ad - 1) * c + s), 2 * Ad * ((Ad - 1) - (Ad + 1) * c),
                       Ad * ((Ad + 1) - (Ad - 1) * c - s), (Ad + 1) + (Ad - 1) * c + s,
                       -2 * ((Ad - 1) + (Ad + 1) * c), (Ad + 1) + (Ad - 1) * c - s);
        }
        break;
    case FHighShelving:
        if (!flat) {
            const double s = float(std::sqrt(Ad) / double(q) * double(sinW));
            n = divide(Ad * ((Ad + 1) + (Ad - 1) * c + s), -2 * Ad * ((Ad - 1) + (Ad + 1) * c),
                       Ad * ((Ad + 1) + (Ad - 1) * c - s), (Ad + 1) - (Ad - 1) * c + s,
                       2 * ((Ad - 1) - (Ad + 1) * c), (Ad + 1) - (Ad - 1) * c - s);
        }
        break;
    case FBandPass:
        n = divide(al, 0, -al, 1 + al, -2 * c, 1 - al);
        break;
    case FNotch:
        n = divide(1, -2 * c, 1, 1 + al, -2 * c, 1 - al);
        break;
    case FAllPass:
        n = divide(1 - al, -2 * c, 1 + al, 1 + al, -2 * c, 1 - al);
        break;
    case FLowPass1stOrder:
    case FHighPass1stOrder:
    case FLowShelving1stOrder:
    case FHighShelving1stOrder:
    case FAllPass1stOrder: {
        const float K = float(std::tan(double(omega) / 2.0));
        const double p = float((1.0 - double(K)) / (1.0 + double(K)));
        const double V = std::pow(10.0, std::fabs(double(gdB)) / 20.0);
        if (type == FLowPass1stOrder) {
            n = {(1 - p) / 2, (1 - p) / 2, 0, -p, 0};
        } else if (type == FHighPass1stOrder) {
            n = {(1 + p) / 2, -(1 + p) / 2, 0, -p, 0};
        } else if (type == FAllPass1stOrder) {
            const double cot = 1.0 / std::tan(double(omega) / 2.0);
            const double cc = (1 - cot) / (1 + cot);
            n = {cc, 1, 0, cc, 0};
        } else if (!flat) {
            if (type == FLowShelving1stOrder) {
                const double h = (V - 1) * (1 - p) / 2;
                n = {1 + h, h - p, 0, -p, 0};
            } else {
                const double e = (V - 1) * (1 + p) / 2;
                n = {e + 1, -e - p, 0, -p, 0};
            }
            if (!boost)
                n = inverse(n);
        }
        break;
    }
    case FPeakAddapt:
        if (!flat) {
            const double Gd = float(std::pow(10.0, double(gdB) / 20.0));
            const double Qa = float(double(sinW) * double(q) / double(omega));
            double Aa;
            if (Gd > 2)
                Aa = Gd / std::sqrt(Gd * Gd - 2);
            else if (Gd >= 0.5)
                Aa = std::sqrt(Gd);
            else
                Aa = Gd / std::sqrt(1 - 2 * Gd * Gd);
            Aa = float(Aa);
            const double aa = float(double(sinW) / (2 * Qa));
            // Numerator alpha·G/A: the peak reaches G at the centre frequency for every gain.
            n = peak(aa * Gd / Aa, aa / Aa, c);
        }
        break;
    case FZolderPeak:
        if (!flat) {
            const double K = float(std::tan(double(omega) / 2.0));
            const double V = std::pow(10.0, std::fabs(double(gdB)) / 20.0);
            const double Q = q;
            n = divide(1 + V / Q * K + K * K, 2 * (K * K - 1), 1 - V / Q * K + K * K, 1 + K / Q + K * K,
                       2 * (K * K - 1), 1 - K / Q + K * K);
            if (!boost)
                n = inverse(n);
        }
        break;
    case FPasoBajo6dB:
    case FPasoAlto6dB: {
        const double w = 2.0 * Pi * double(frec) / double(fsample);
        const double K = std::tan(w / 2.0);
        const double p = (1 - K) / (1 + K);
        if (type == FPasoBajo6dB)
            n = {(1 - p) / 2, (1 - p) / 2, 0, -p, 0};
        else
            n = {(1 + p) / 2, -(1 + p) / 2, 0, -p, 0};
        d.coef = store(n);
        d.valid = finite(d.coef);
        // The Q a cookbook section with these coefficients would have; singular at fs/4, where
        // the stored Q is kept.
        const double x = p;
        const double y = d.coef.b0;
        double derived;
        if (type == FPasoBajo6dB) {
            const double s = std::sqrt(x / (2 * y) + 1);
            derived = 1.0 / (2.0 * (1.0 / (2.0 * s)) * (1.0 / y - 1.0 - s * s));
        } else {
            const double s = std::sqrt(2 * y / (2 * y - x));
            const double u = s / (2 * y) - (s * s + 1) / (2 * s);
            derived = 1.0 / (2.0 * u);
        }
        d.derivedQ = float(derived);
        d.setsQ = d.valid && std::isfinite(d.derivedQ) && d.derivedQ != 0;
        return d;
    }
    default: // FBypass and unknown types pass through
        break;
    }
    d.coef = store(n);
    d.valid = finite(d.coef);
    return d;
}

// ---------------------------------------------------------------------------------------------

Ref<ISOS> NewSOS()
{
    return Make<TSOS>();
}

void TSOS::BeforeChange()
{
    if (FUpdating == 0 && FOnBeforeChange)
        FOnBeforeChange(*this);
}

void TSOS::Changed()
{
    if (FUpdating != 0)
        return;
    Recompute();
    if (FOnChange)
        FOnChange(*this);
}

void TSOS::Recompute()
{
    if (FTipoFiltro != FBypass) {
        omega = float(2.0 * std::numbers::pi * double(FFrec) / double(FFSample));
        sinW = float(std::sin(double(omega)));
        cosW = float(std::cos(double(omega)));
        alpha = float(double(sinW) / (2.0 * double(FQ)));
        G = float(std::pow(10.0, double(FGdB) / 20.0));
        A = float(std::pow(10.0, double(FGdB) / 40.0));
    }
    const TSOSDesign d = DesignSOS(FTipoFiltro, FFrec, FGdB, FQ, FFSample);
    // A design that fails keeps every coefficient as it was.
    if (!d.valid)
        return;
    FCoef = d.coef;
    if (FTipoFiltro == FPasoBajo6dB || FTipoFiltro == FPasoAlto6dB) {
        FGdB = 0;
        if (d.setsQ)
            FQ = d.derivedQ;
    }
}

#define SOS_SETTER(Field, value, extraIgnore)                               \
    if (value == Field || !std::isfinite(double(value)) || (extraIgnore)) \
        return;                                                           \
    BeforeChange();                                                       \
    Field = value;                                                        \
    Changed()

void TSOS::SetFSample(float value)
{
    SOS_SETTER(FFSample, value, false);
}

void TSOS::SetTipoFiltro(TFilterType value)
{
    if (value == FTipoFiltro)
        return;
    BeforeChange();
    FTipoFiltro = value;
    Changed();
}

void TSOS::SetGdB(float value)
{
    SOS_SETTER(FGdB, value, false);
}

void TSOS::SetQ(float value)
{
    SOS_SETTER(FQ, value, value == 0);
}

void TSOS::SetFrec(float value)
{
    SOS_SETTER(FFrec, value, value == 0);
}

#undef SOS_SETTER

void TSOS::BeginUpdate()
{
    if (FUpdating == 0)
        BeforeChange();
    ++FUpdating;
}

void TSOS::EndUpdate()
{
    // An unmatched EndUpdate must not leave the section unable to recompute.
    if (FUpdating <= 0)
        return;
    if (--FUpdating == 0)
        Changed();
}

void TSOS::Assign(ISOS& other)
{
    const TFilterType type = other.GetTipoFiltro();
    const float gdB = other.GetGdB(), q = other.GetQ(), frec = other.GetFrec();
    BeginUpdate();
    FTipoFiltro = type;
    FGdB = gdB;
    FQ = q;
    FFrec = frec;
    EndUpdate();
}

void TSOS::LoadValues(TFilterType type, float frec, float gdB, float q)
{
    BeforeChange();
    FTipoFiltro = type;
    FFrec = frec;
    FGdB = gdB;
    FQ = q;
    Changed();
}

void TSOS::SaveToXML(const Ref<IXMLNode>& node)
{
    node->AddAttribute(QStringLiteral("Type"))->SetAsInt(int(FTipoFiltro));
    node->AddAttribute(QStringLiteral("F"))->SetAsFloat(double(FFrec));
    node->AddAttribute(QStringLiteral("GdB"))->SetAsFloat(double(FGdB));
    node->AddAttribute(QStringLiteral("Q"))->SetAsFloat(double(FQ));
}

void TSOS::LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version)
{
    const bool decimal = VersionIsLowerThan(version, QStringLiteral("2.0.0.1"));
    auto read = [&](const char* name, float current) {
        Ref<IXMLAttribute> a = node->Attribute(QString::fromLatin1(name));
        if (!a)
            return current;
        const float v = float(decimal ? a->AsFloatDirect() : a->AsFloat());
        return std::isfinite(v) ? v : current;
    };
    TFilterType type = FTipoFiltro;
    if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("Type")))
        type = TFilterType(uint8_t(a->AsInt())); // one byte, as the units take it
    const float frec = read("F", FFrec), gdB = read("GdB", FGdB), q = read("Q", FQ);
    LoadValues(type, frec, gdB, q);
}

void TSOS::AggregateResponse(std::span<const float> Hw, bool DeleteResponse, std::span<float> phase,
                             std::span<float> dB)
{
    const size_t n = std::min({Hw.size(), phase.size(), dB.size()});
    const TResponseJob job{FCoef, DeleteResponse, phase.data(), dB.data()};
    ResponseWorkers().Run(Hw.data(), int(n), {&job, 1});
}

void TSOS::AggregateResponse(const IFrequencyHandler& grid, bool DeleteResponse, std::span<float> phase,
                             std::span<float> dB)
{
    const auto& trig = grid.getResponseTrigArray();
    const size_t n = std::min({trig.size(), phase.size(), dB.size()});
    const TResponseJob job{FCoef, DeleteResponse, phase.data(), dB.data()};
    ResponseWorkers().Run(trig.data(), int(n), {&job, 1});
}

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

namespace {

inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

TResponseWorkers::TResponseWorkers(int workers) : FRunCounts(size_t(std::max(workers, 0)) + 1)
{
    workers = std::max(workers, 0);
    // Waking more workers than there are other cores only adds context switches: any idle worker
    // (or the caller) takes whichever run is left.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    FWake = std::clamp(cores - 1, workers > 0 ? 1 : 0, workers);
    FThreads.reserve(size_t(workers));
    for (int i = 0; i < workers; ++i)
        FThreads.emplace_back([this, i] { WorkerLoop(i); });
}

TResponseWorkers::~TResponseWorkers()
{
    {
        std::lock_guard lock(FMutex);
        FStop = true;
        ++FGeneration;
    }
    FStartCv.notify_all();
    for (auto& t : FThreads)
        t.join();
}

std::vector<int> TResponseWorkers::RunsPerThread() const
{
    std::vector<int> r;
    for (const auto& c : FRunCounts)
        r.push_back(c.load());
    return r;
}

void TResponseWorkers::Run(const TTrigPoint* trig, int n, std::span<const TResponseJob> jobs)
{
    if (n <= 0 || jobs.empty() || !trig)
        return;
    Task task;
    task.trig = trig;
    task.jobs = jobs;
    task.runs = ResponseRuns(n);
    Dispatch(task);
}

void TResponseWorkers::Run(const float* Hw, int n, std::span<const TResponseJob> jobs)
{
    if (n <= 0 || jobs.empty() || !Hw)
        return;
    Task task;
    task.hw = Hw;
    task.jobs = jobs;
    task.runs = ResponseRuns(n);
    Dispatch(task);
}

void TResponseWorkers::Dispatch(const Task& task)
{
    // Calls come from one thread; one made while another runs (or without workers) is computed
    // on its own thread rather than sharing the workers' state.
    if (FThreads.empty() || FBusy.exchange(true, std::memory_order_acquire)) {
        for (int k = 0; k < ResponseRunCount; ++k)
            if (ComputeRun(task, k))
                FRunCounts[FThreads.size()].fetch_add(1, std::memory_order_relaxed);
        return;
    }
    FTask = task;
    FRemaining.store(ResponseRunCount, std::memory_order_relaxed);
    FNextRun.store(0, std::memory_order_release);
    {
        std::lock_guard lock(FMutex);
        ++FGeneration;
    }
    for (int i = 0; i < FWake; ++i)
        FStartCv.notify_one();
    ClaimRuns(WorkerCount());
    // The last runs are usually a few microseconds from done: spin briefly before sleeping.
    for (int spins = 0; spins < 4000; ++spins) {
        if (FRemaining.load(std::memory_order_acquire) == 0)
            break;
        cpuRelax();
    }
    if (FRemaining.load(std::memory_order_acquire) != 0) {
        std::unique_lock lock(FMutex);
        FDoneCv.wait(lock, [this] { return FRemaining.load(std::memory_order_acquire) == 0; });
    }
    FBusy.store(false, std::memory_order_release);
}

void TResponseWorkers::ClaimRuns(int who)
{
    for (;;) {
        const int k = FNextRun.fetch_add(1, std::memory_order_acq_rel);
        if (k >= ResponseRunCount)
            return;
        if (ComputeRun(FTask, k))
            FRunCounts[size_t(who)].fetch_add(1, std::memory_order_relaxed);
        if (FRemaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            { std::lock_guard lock(FMutex); }
            FDoneCv.notify_all();
        }
    }
}

bool TResponseWorkers::ComputeRun(const Task& task, int run) noexcept
{
    const TRun r = task.runs[size_t(run)];
    if (r.count <= 0)
        return false;
    try {
        TrigBlock t;
        for (int from = r.start; from < r.start + r.count; from += Block) {
            const int n = std::min(Block, r.start + r.count - from);
            for (int i = 0; i < n; ++i) {
                if (task.trig) {
                    const TTrigPoint& p = task.trig[from + i];
                    t.c1[i] = p.c1, t.s1[i] = p.s1, t.c2[i] = p.c2, t.s2[i] = p.s2;
                } else {
                    const double w = task.hw[from + i];
                    t.c1[i] = std::cos(w), t.s1[i] = std::sin(w), t.c2[i] = std::cos(2.0 * w), t.s2[i] = std::sin(2.0 * w);
                }
            }
            for (const TResponseJob& job : task.jobs)
                if (job.dB && job.phase)
                    applySection(Coefs(job.coef), job.DeleteResponse ? -1.0 : 1.0, t.c1, t.s1, t.c2, t.s2, n,
                                 job.dB + from, job.phase + from);
        }
    } catch (...) {
        // A run that cannot be computed leaves its points as they were.
    }
    return true;
}

void TResponseWorkers::WorkerLoop(int index)
{
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(FMutex);
            FStartCv.wait(lock, [&] { return FStop || FGeneration != seen; });
            if (FStop)
                return;
            seen = FGeneration;
        }
        ClaimRuns(index);
    }
}

namespace {
std::unique_ptr<TResponseWorkers>& workersSlot()
{
    static std::unique_ptr<TResponseWorkers> w;
    return w;
}
std::mutex& workersSlotMutex()
{
    static std::mutex m;
    return m;
}
} // namespace

TResponseWorkers& ResponseWorkers()
{
    std::lock_guard lock(workersSlotMutex());
    auto& w = workersSlot();
    if (!w)
        w = std::make_unique<TResponseWorkers>(ResponseRunCount);
    return *w;
}

void StartResponseWorkers()
{
    ResponseWorkers();
}

void StopResponseWorkers()
{
    std::unique_ptr<TResponseWorkers> w;
    {
        std::lock_guard lock(workersSlotMutex());
        w = std::move(workersSlot());
    }
}

void AggregateResponses(const IFrequencyHandler& grid, std::span<const TResponseJob> jobs)
{
    const auto& trig = grid.getResponseTrigArray();
    ResponseWorkers().Run(trig.data(), int(trig.size()), jobs);
}
