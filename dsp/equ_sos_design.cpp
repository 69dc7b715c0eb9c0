// The section designs: coefficients from type, frequency, gain and Q.
#include "dsp/equ_sos.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;

// A design in the usual normalised form before the stored sign of a1 and a2.
struct Normalised {
    // The defaults form an identity section (b0 = 1, everything else 0), so any case below that
    // leaves n untouched, such as a flat peak or shelf or FBypass, passes the signal unchanged.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// a0 is divided out of all five terms; an a0 of zero yields infinities or NaN, which finite()
// later reports as an invalid design.
Normalised divide(double b0, double b1, double b2, double a0, double a1, double a2)
{
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// The inverse of a normalised section: numerator and denominator swap places.
Normalised inverse(const Normalised& n)
{
    return {1.0 / n.b0, n.a1 / n.b0, n.a2 / n.b0, n.b1 / n.b0, n.b2 / n.b0};
}

// Checked on the stored floats, so a value that was finite in double but overflowed when rounded
// to float also marks the design invalid.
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
    // The negation matches the kernel's denominator 1 − a1·e^{-jw} − a2·e^{-2jw}, whereas
    // Normalised keeps the 1 + a1·z^{-1} + a2·z^{-2} form.
    c.a1 = 0.0f - float(n.a1);
    c.a2 = 0.0f - float(n.a2);
    return c;
}

// The peak design shared by FPeak and FPeakAddapt: numerator gain beta, denominator alpha/A.
Normalised peak(double beta, double alphaOverA, double cosW)
{
    // With beta = α·A and alphaOverA = α/A, the gain at the centre is beta / alphaOverA = A², the
    // linear value of gdB; for example, gdB = 6 gives A ≈ 1.413 and a centre gain ≈ 1.995.
    return divide(1 + beta, -2 * cosW, 1 - beta, 1 + alphaOverA, -2 * cosW, 1 - alphaOverA);
}

} // namespace

// Example: frec 1000 Hz at fsample 48000 Hz gives omega = 2π·1000/48000 ≈ 0.1309 rad, and gdB 6
// gives A = 10^(6/40) ≈ 1.413.
TSOSDesign DesignSOS(TFilterType type, float frec, float gdB, float q, float fsample)
{
    TSOSDesign d;
    Normalised n;
    const bool boost = gdB > 0;
    // A gain of exactly 0 dB leaves the peak and shelf types as the identity, so they never reach
    // the formulas below.
    const bool flat = gdB == 0;

    // Intermediates in single precision, as the units compute them.
    const float omega = float(2.0 * Pi * double(frec) / double(fsample));
    const float sinW = float(std::sin(double(omega)));
    const float cosW = float(std::cos(double(omega)));
    // A q of 0 makes alpha infinite; the coefficients then come out non-finite and the design is
    // reported as not valid.
    const float alpha = float(double(sinW) / (2.0 * double(q)));
    const float A = float(std::pow(10.0, double(gdB) / 40.0));
    // Only the inputs carry single precision; the formulas below run in double and are rounded
    // once, in store().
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
        // b0 + b1 + b2 = 0 and b0 − b1 + b2 = 0, so the response is zero at DC and at Nyquist.
        n = divide(al, 0, -al, 1 + al, -2 * c, 1 - al);
        break;
    case FNotch:
        // The numerator 1 − 2cos(ω)z^{-1} + z^{-2} has its zeros on the unit circle at ±omega.
        n = divide(1, -2 * c, 1, 1 + al, -2 * c, 1 - al);
        break;
    case FAllPass:
        // The numerator is the denominator with its terms reversed, so |H| = 1 at every frequency.
        n = divide(1 - al, -2 * c, 1 + al, 1 + al, -2 * c, 1 - al);
        break;
    case FLowPass1stOrder:
    case FHighPass1stOrder:
    case FLowShelving1stOrder:
    case FHighShelving1stOrder:
    case FAllPass1stOrder: {
        // Bilinear prewarp: the pole sits at p = (1 − K)/(1 + K). At fs/4, K = 1 and p = 0, so the
        // low-pass becomes b0 = b1 = 0.5 with no feedback.
        const float K = float(std::tan(double(omega) / 2.0));
        const double p = float((1.0 - double(K)) / (1.0 + double(K)));
        // V is the magnitude of |gdB| as a linear factor; cuts are built as the boost of the same
        // size and then inverted.
        const double V = std::pow(10.0, std::fabs(double(gdB)) / 20.0);
        if (type == FLowPass1stOrder) {
            n = {(1 - p) / 2, (1 - p) / 2, 0, -p, 0};
        } else if (type == FHighPass1stOrder) {
            n = {(1 + p) / 2, -(1 + p) / 2, 0, -p, 0};
        } else if (type == FAllPass1stOrder) {
            const double cot = 1.0 / std::tan(double(omega) / 2.0);
            // Since cot = 1/K, cc = (K − 1)/(K + 1) = −p, so this numerator (−p, 1) is the
            // denominator (1, −p) reversed.
            const double cc = (1 - cot) / (1 + cot);
            n = {cc, 1, 0, cc, 0};
        } else if (!flat) {
            if (type == FLowShelving1stOrder) {
                // At DC, N = 1 − p + 2h = V(1 − p) and D = 1 − p, so H = V; at Nyquist, N = D = 1
                // + p, so H = 1.
                const double h = (V - 1) * (1 - p) / 2;
                n = {1 + h, h - p, 0, -p, 0};
            } else {
                // At Nyquist, N = 1 + p + 2e = V(1 + p) and D = 1 + p, so H = V; at DC both equal
                // 1 − p, so H = 1.
                const double e = (V - 1) * (1 + p) / 2;
                n = {e + 1, -e - p, 0, -p, 0};
            }
            // Inverting the boost by |gdB| puts 1/V on the shelf, which is the requested cut.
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
            // The three branches meet at their bounds: Gd = 2 gives √2 from both sides and Gd =
            // 0.5 gives √0.5 from both sides; each square-root argument is positive inside its own
            // branch.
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
            // At DC the numerator and the denominator both sum to 4K², so the gain there is 1; the
            // boost differs from the flat case only by the V/Q factor in the numerator.
            const double K = float(std::tan(double(omega) / 2.0));
            const double V = std::pow(10.0, std::fabs(double(gdB)) / 20.0);
            const double Q = q;
            n = divide(1 + V / Q * K + K * K, 2 * (K * K - 1), 1 - V / Q * K + K * K, 1 + K / Q + K * K,
                       2 * (K * K - 1), 1 - K / Q + K * K);
            // A cut is the inverse of the boost by |gdB|, just as for the first-order shelves.
            if (!boost)
                n = inverse(n);
        }
        break;
    case FPasoBajo6dB:
    case FPasoAlto6dB: {
        // Unlike the other types, these are computed wholly in double from frec and fsample, and
        // they return early so that the Q they imply can be derived.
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
        // y is the float-rounded b0 that was actually stored, so the derived Q matches the
        // coefficients as they are used.
        const double y = d.coef.b0;
        double derived;
        if (type == FPasoBajo6dB) {
            const double s = std::sqrt(x / (2 * y) + 1);
            // At fs/4, p = 0, s = 1 and y = 0.5, so 1/y − 1 − s² = 0 and the result is infinite.
            derived = 1.0 / (2.0 * (1.0 / (2.0 * s)) * (1.0 / y - 1.0 - s * s));
        } else {
            const double s = std::sqrt(2 * y / (2 * y - x));
            const double u = s / (2 * y) - (s * s + 1) / (2 * s);
            derived = 1.0 / (2.0 * u);
        }
        d.derivedQ = float(derived);
        // An infinite, NaN or zero Q leaves setsQ false, as it also is for an invalid design.
        d.setsQ = d.valid && std::isfinite(d.derivedQ) && d.derivedQ != 0;
        return d;
    }
    default: // FBypass and unknown types pass through
        break;
    }
    // FBypass and the flat cases store the identity section unchanged.
    d.coef = store(n);
    d.valid = finite(d.coef);
    return d;
}
