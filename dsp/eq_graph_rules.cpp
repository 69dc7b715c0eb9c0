/*
 * Puts the equalizer editors' band rules into plain functions: default band frequencies,
 * acceptance tests for typed values, the Q implied by a Q-handle drag, and the promotion of a
 * bypassed band that a drag gave gain. The two drag functions combine these on one ISOS section
 * between BeginUpdate and EndUpdate.
 */
#include "dsp/eq_graph_rules.h"

#include <algorithm>
#include <cmath>

float EqDefaultBandFrequency(int k, int n)
{
    if (n <= 0)
        return 1000;
    const double step = std::log10(750.0) / n;
    // std::nearbyint follows the current rounding mode, by default to nearest with halves to even.
    // For n = 10 and k = 0: 20·750^0.1 ≈ 38.8, which becomes 39.
    return float(std::nearbyint(std::pow(10.0, std::log10(20.0) + (k + 1) * step)));
}

bool EqFrecAccepted(double f)
{
    return f >= TEqBandLimits::MinFrec && f <= TEqBandLimits::MaxFrec;
}

bool EqGdBAccepted(double g)
{
    return g >= TEqBandLimits::MinGdB && g <= TEqBandLimits::MaxGdB;
}

bool EqQAccepted(double q)
{
    return q >= TEqBandLimits::MinQ && q <= TEqBandLimits::MaxQ;
}

bool EqTypeAccepted(double type)
{
    // The value must also be whole: 2.5 is refused even though it lies in range.
    return type >= 0 && type <= TEqBandLimits::MaxType && type == std::floor(type);
}

std::optional<float> EqHandleQ(float f, float f0)
{
    if (f == f0 || !std::isfinite(f) || !std::isfinite(f0))
        return std::nullopt;
    double q = double(f0) / (2.0 * (double(f) - double(f0)));
    // A drag left of f0 gives a negative q, which becomes 10 before the clamp. With f0 = 1000 and
    // f = 1100, q = 1000/200 = 5.
    if (q < 0)
        q = 10;
    return float(std::clamp(q, double(TEqBandLimits::MinQ), double(TEqBandLimits::MaxQ)));
}

std::optional<TEqPromotion> EqPromotionAfterDrag(TFilterType type, float gdB, int band, int nBands)
{
    // Only a bypassed band with non-zero gain is promoted. The band's position decides the shape.
    if (type != FBypass || gdB == 0)
        return std::nullopt;
    if (band == 0)
        return TEqPromotion{FLowShelving, 0.707f};
    if (band == nBands - 1)
        return TEqPromotion{FHighShelving, 0.707f};
    return TEqPromotion{FPeak, 2.0f};
}

namespace {

void promote(ISOS& sos, int band, int nBands)
{
    if (auto p = EqPromotionAfterDrag(sos.GetTipoFiltro(), sos.GetGdB(), band, nBands)) {
        sos.SetTipoFiltro(p->type);
        sos.SetQ(p->q);
    }
}

} // namespace

void EqDragFrequencyHandle(ISOS& sos, int band, int nBands, float f, float gdB)
{
    // Non-finite input leaves the section untouched. Finite values are clamped to the editors'
    // ranges.
    if (!std::isfinite(f) || !std::isfinite(gdB))
        return;
    sos.BeginUpdate();
    sos.SetFrec(std::clamp(f, TEqBandLimits::MinFrec, TEqBandLimits::MaxFrec));
    sos.SetGdB(std::clamp(gdB, TEqBandLimits::MinGdB, TEqBandLimits::MaxGdB));
    promote(sos, band, nBands);
    sos.EndUpdate();
}

void EqDragQHandle(ISOS& sos, int band, int nBands, float f)
{
    // The section's current frequency serves as f0. A drag onto f0, or a non-finite value, changes
    // nothing.
    const std::optional<float> q = EqHandleQ(f, sos.GetFrec());
    if (!q)
        return;
    sos.BeginUpdate();
    sos.SetQ(*q);
    promote(sos, band, nBands);
    sos.EndUpdate();
}
