/*
 * Turns a crossover cut (family, order, cut frequency) into section parameters, and a way into a
 * chain of new sections. DesignXOverCut clamps the order and passes the cut to the Butterworth,
 * Linkwitz-Riley or Bessel routine, each of which appends to the design. BuildXOverChain sizes the
 * chain from XOverCutSections, then loads the low-pass design first and the high-pass design after
 * it.
 */
#include "dsp/xover_design.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

TXOverFamily XOverFamily(int32_t tipo)
{
    // Each low/high pair maps to one family, so only the slot a cut sits in decides which side it
    // acts on.
    switch (tipo) {
    case XButtL:
    case XButtH:
        return TXOverFamily::Butterworth;
    case XLRL:
    case XLRH:
        return TXOverFamily::LinkwitzRiley;
    case XBesselL:
    case XBesselH:
        return TXOverFamily::Bessel;
    case XCustomL:
    case XCustomH:
        return TXOverFamily::Custom;
    case XBypass:
        return TXOverFamily::Bypass;
    default:
        return TXOverFamily::Unknown;
    }
}

void TXOverCorte::SetTipo(int32_t tipo)
{
    FTipo = tipo;
    if (tipo == XBypass)
        FN = 0;
}

void TXOverCorte::SetN(int32_t order)
{
    // While the cut is bypassed the order is ignored, so a caller leaving bypass must call SetTipo
    // before SetN or the order is lost.
    if (FTipo != XBypass)
        FN = order;
}

int XOverCutSections(const TXOverCorte& cut)
{
    // Orders above 8 count as 8, and zero or negative orders need no sections: order 5 needs 3
    // sections, order 9 needs 4.
    const int32_t n = std::min(cut.FN, XOverMaxOrder);
    return n > 0 ? (n + 1) / 2 : 0;
}

int XOverWaySections(const TVia& way)
{
    return XOverCutSections(way.LowPass) + XOverCutSections(way.HighPass);
}

namespace {

constexpr double Pi = std::numbers::pi;

bool usable(double v)
{
    return std::isfinite(v) && v > 0;
}

// The Q a cookbook low-pass (or high-pass) section has when its normalised denominator has
// −a1 = x and its b0 = y: the rule the first-order sections use for their derived Q.
double derivedQ(bool lowPass, double x, double y)
{
    if (lowPass) {
        const double s = std::sqrt(x / (2 * y) + 1);
        return 1.0 / (2.0 * (1.0 / (2.0 * s)) * (1.0 / y - 1.0 - s * s));
    }
    const double s = std::sqrt(2 * y / (2 * y - x));
    const double u = s / (2 * y) - (s * s + 1) / (2 * s);
    return 1.0 / (2.0 * u);
}

void butterworth(TXOverCutDesign& d, int n, double fc, bool lowPass, double fs)
{
    // Clamping keeps the prewarped tan finite; at 48 kHz the cut tops out near 22339 Hz. High-pass
    // uses 1/c and negates the a1 term to mirror the low-pass prototype.
    fc = std::min(fc, XOverMaxSectionFraction * fs);
    const double c = std::tan(Pi * fc / fs);
    const double dd = lowPass ? c : 1.0 / c;
    const double b = lowPass ? 1.0 : -1.0;
    if (!usable(dd))
        return;
    if (n % 2 == 1)
        d.sections.push_back({lowPass ? FPasoBajo6dB : FPasoAlto6dB, float(fc), 0, 0.707f});
    for (int k = 0; k < (n - n % 2) / 2; ++k) {
        // Pole angle of pair k: for n = 4 this is cos(5π/8) ≈ −0.383 and cos(7π/8) ≈ −0.924.
        const double g = std::cos(Pi * (n + 2 * k + 1) / (2.0 * n));
        const double l = dd * dd;
        const double gp = 1 - 2 * dd * g + l;
        const double m = b * (-2 * (l - 1) / gp);
        const double y = l / gp;
        const double q = derivedQ(lowPass, m, y);
        // Returning here keeps the sections already pushed, so the design can hold fewer than
        // ceil(n/2).
        if (!usable(q) || !std::isfinite(float(q)))
            return;
        d.sections.push_back({lowPass ? FPasoBajoQ : FPasoAltoQ, float(fc), 0, float(q)});
    }
}

void linkwitzRiley(TXOverCutDesign& d, double fc, bool lowPass, double fs)
{
    static constexpr std::array<float, 4> q2{0.5f}, q4{0.7071f, 0.7071f}, q6{1.0f, 1.0f, 0.5f},
        q8{0.5412f, 1.3066f, 0.5412f, 1.3066f};
    fc = std::min(fc, XOverMaxSectionFraction * fs);
    const std::array<float, 4>* qs = nullptr;
    // DesignXOverCut has already raised d.order to an even value, so orders 1..8 land on a table.
    // Order 3 becomes 4 and gives two sections at Q 0.7071, matching XOverCutSections(3) = 2.
    switch (d.order) {
    case 2: qs = &q2; break;
    case 4: qs = &q4; break;
    case 6: qs = &q6; break;
    case 8: qs = &q8; break;
    default: return;
    }
    for (int k = 0; k < d.order / 2; ++k)
        d.sections.push_back({lowPass ? FLowPass : FHighPass, float(fc), 0, (*qs)[size_t(k)]});
}

struct TBesselRow {
    double firstInvA; // 1/a of the first-order factor, 0 when the order is even
    double firstLimit; // highest low-pass frequency of that first-order section (Hz)
    std::array<std::array<double, 2>, 4> factors; // (a, b) of 1 + a·s + b·s²
};

// The Bessel polynomials' factors, normalised to −3 dB at the cut.
constexpr std::array<TBesselRow, 8> BesselTable{{
    {1.0, 18800, {}},
    {0, 0, {{{1.3617, 0.618}}}},
    {1.323, 14900, {{{0.9996, 0.4772}}}},
    {0, 0, {{{1.3397, 0.4889}, {0.7743, 0.389}}}},
    {1.502, 12550, {{{1.1402, 0.4128}, {0.6216, 0.3245}}}},
    {0, 0, {{{1.2217, 0.3887}, {0.9686, 0.3505}, {0.5131, 0.2756}}}},
    {1.684, 10900, {{{1.0944, 0.3395}, {0.8304, 0.3011}, {0.4332, 0.2381}}}},
    {0, 0, {{{1.1112, 0.3162}, {0.9754, 0.2979}, {0.7202, 0.2621}, {0.3728, 0.2087}}}},
}};

void bessel(TXOverCutDesign& d, int n, double fc, bool lowPass, double fs)
{
    const double top = XOverMaxSectionFraction * fs;
    // n is 1..8 here because DesignXOverCut clamped it and returned on 0.
    const TBesselRow& row = BesselTable[size_t(n - 1)];
    if (n % 2 == 1) {
        double f1;
        if (lowPass) {
            // For n = 3 at 1000 Hz the first-order section sits at 1323 Hz; the 14900 Hz limit is
            // reached once fc passes about 11262 Hz.
            f1 = fc * row.firstInvA;
            // Past its limit the first-order section sits at the limit, and so does the cut the
            // remaining sections are placed from.
            if (f1 > row.firstLimit) {
                f1 = row.firstLimit;
                fc = row.firstLimit;
            }
        } else {
            f1 = fc / row.firstInvA;
        }
        d.sections.push_back({lowPass ? FPasoBajo6dB : FPasoAlto6dB, float(std::min(f1, top)), 0, 0.707f});
    }
    for (int k = 0; k < n / 2; ++k) {
        const double a = row.factors[size_t(k)][0];
        const double b = row.factors[size_t(k)][1];
        const double rb = std::sqrt(b);
        // Low-pass sections sit above the cut and high-pass ones below it. For n = 2 and a 1000 Hz
        // low-pass: sqrt(0.618) ≈ 0.786, so f ≈ 1272 Hz and Q ≈ 0.577.
        const double f = lowPass ? fc / rb : fc * rb;
        d.sections.push_back({lowPass ? FPasoBajoQ : FPasoAltoQ, float(std::min(f, top)), 0, float(rb / a)});
    }
}

} // namespace

TXOverCutDesign DesignXOverCut(const TXOverCorte& cut, bool lowPass, float fsample)
{
    TXOverCutDesign d;
    // The order is set before the frequency checks, so a cut with an unusable frequency still
    // reports its order but has no sections.
    const int32_t n = std::clamp(cut.FN, int32_t(0), XOverMaxOrder);
    d.order = n;
    const TXOverFamily family = XOverFamily(cut.FTipo);
    if (family == TXOverFamily::LinkwitzRiley && n % 2 == 1)
        d.order = n + 1;
    const double fc = cut.FFc;
    const double fs = fsample;
    if (n == 0 || !usable(fc) || !usable(fs))
        return d;
    switch (family) {
    case TXOverFamily::Butterworth:
        butterworth(d, n, fc, lowPass, fs);
        break;
    case TXOverFamily::LinkwitzRiley:
        linkwitzRiley(d, fc, lowPass, fs);
        break;
    case TXOverFamily::Bessel:
        bessel(d, n, fc, lowPass, fs);
        break;
    default: // custom, bypass and unknown families design nothing
        break;
    }
    return d;
}

TXOverChain BuildXOverChain(const TVia& way, float fsample)
{
    TXOverChain chain;
    // The count comes from the stored order, not the family, so a custom cut, or a bypass cut
    // loaded with a nonzero order, still takes places that keep their new-section state.
    const int lowCount = XOverCutSections(way.LowPass);
    const int total = lowCount + XOverCutSections(way.HighPass);
    chain.sections.reserve(size_t(total));
    for (int i = 0; i < total; ++i) {
        Ref<ISOS> s = NewSOS();
        s->SetFSample(fsample);
        chain.sections.push_back(s);
    }
    auto place = [&](const TXOverCutDesign& d, int first, int count) {
        // The loop is bounded by both the slot count and the design size, so a short design leaves
        // trailing slots untouched and never writes into the other cut's slots.
        for (int i = 0; i < count && i < int(d.sections.size()); ++i) {
            const TXOverSection& p = d.sections[size_t(i)];
            chain.sections[size_t(first + i)]->LoadValues(p.type, p.frec, p.gdB, p.q);
        }
    };
    const TXOverCutDesign low = DesignXOverCut(way.LowPass, true, fsample);
    const TXOverCutDesign high = DesignXOverCut(way.HighPass, false, fsample);
    place(low, 0, lowCount);
    place(high, lowCount, total - lowCount);
    chain.lowOrder = low.order;
    chain.highOrder = high.order;
    return chain;
}
