/*
 * Holds the dynamics processor's parameter values, keeps its thresholds in order relative to each
 * other, and derives the transfer curve's knee points and the gate handle's drag ratio from them.
 * Every setter goes through store, which refuses non-finite values and returns true only when the
 * field really changed. Threshold setters first pass the candidate through the matching rule,
 * which reads the current switches and the other thresholds. Turning a section on or off re-runs
 * only that section's own threshold rule, so the order of switch and threshold calls changes the
 * result. Load and DynamicsFromOldPoints fill whole value sets without the cross rules.
 */
#include "dsp/dynamics_rules.h"

#include "dsp/lines_helper.h"

#include <algorithm>
#include <cmath>

namespace {

// Single-precision steps beside a threshold, as the units compute them.
float below(float t)
{
    // Done in double and rounded back to float, so below(-10) is the float nearest -10.1. The
    // rules use it to keep one threshold strictly under another.
    return float(double(t) - 0.1);
}

float above(float t)
{
    // Mirror of below: above(-50) is the float nearest -49.9, which keeps a threshold strictly
    // over its neighbour.
    return float(double(t) + 0.1);
}

bool store(float& field, float v)
{
    // NaN and infinities are refused, and an equal value counts as no change. The setters' return
    // values rest on this.
    if (!std::isfinite(v) || v == field)
        return false;
    field = v;
    return true;
}

bool store(bool& field, bool v)
{
    // Booleans need no finiteness test. A true result means an actual flip, which the Set*_Enabled
    // methods need before they re-run a rule.
    if (v == field)
        return false;
    field = v;
    return true;
}

float clampRatio(float v)
{
    // Only finite ratios reach this. 0.5 becomes 1 and 25 becomes 10.
    return std::clamp(v, TDynamicsModel::MinRatio, TDynamicsModel::MaxRatio);
}

} // namespace

TDynamicsValues TDynamicsValues::Initial(bool allowLineal)
{
    TDynamicsValues v;
    v.LinealAllow = allowLineal;
    // Without the linear region the member defaults stand. With it, the compressor threshold is
    // moved up and a linear threshold is set below it, so the ordering LinealThresholdRule keeps
    // already holds at start.
    if (allowLineal) {
        v.CompThreshold = -23.333334f;
        v.LinealThreshold = -51.666668f;
    }
    return v;
}

bool TDynamicsModel::SetTAttack(float v)
{
    // Tested before the clamp so that -infinity is refused rather than turned into MinTAttack by
    // std::max. A finite 0.5 is stored as 2.
    return std::isfinite(v) && store(FV.TAttack, std::max(v, MinTAttack));
}

bool TDynamicsModel::SetTRelease(float v)
{
    return std::isfinite(v) && store(FV.TRelease, std::max(v, MinTRelease));
}

bool TDynamicsModel::SetGain(float v)
{
    // The gain has no range: any finite value is stored.
    return store(FV.Gain, v);
}

bool TDynamicsModel::SetComp_Ratio(float v)
{
    // Infinity is refused here, whereas clampRatio would turn it into 10.
    return std::isfinite(v) && store(FV.CompRatio, clampRatio(v));
}

bool TDynamicsModel::SetGateNoise_Ratio(float v)
{
    return std::isfinite(v) && store(FV.GateNoiseRatio, clampRatio(v));
}

float TDynamicsModel::CompThresholdRule(float t) const
{
    // Ceiling first. With the limiter on at -6, a candidate of -3 becomes below(-6), about -6.1.
    // With the limiter off, the ceiling is 5.
    if (FV.LimiterEnabled && t >= FV.LimThreshold)
        t = below(FV.LimThreshold);
    else if (t >= 5)
        t = 5;
    // Floor second: the result sits above the linear threshold when that region is allowed and on,
    // otherwise it is held at -80. Because this step runs last, it wins when both neighbours crowd
    // the value.
    if (FV.LinealAllow && FV.LinealEnabled && t <= FV.LinealThreshold)
        t = above(FV.LinealThreshold);
    else if (t <= -80)
        t = -80;
    return t;
}

float TDynamicsModel::LimThresholdRule(float t) const
{
    // Bounded to -40..5 first, then kept above the compressor threshold when the compressor is on,
    // otherwise above an active linear threshold. For example, with the compressor on at -37.5, a
    // candidate of -45 becomes -40 and then above(-37.5), about -37.4.
    if (t > 5)
        t = 5;
    if (t < -40)
        t = -40;
    if (FV.CompressorEnabled && t <= FV.CompThreshold)
        t = above(FV.CompThreshold);
    else if (FV.LinealAllow && FV.LinealEnabled && t <= FV.LinealThreshold)
        t = above(FV.LinealThreshold);
    else if (t <= -80)
        t = -80;
    return t;
}

float TDynamicsModel::LinealThresholdRule(float t) const
{
    // Kept under the nearest enabled threshold above it: the compressor's first, then the
    // limiter's, otherwise 5. The -80 floor comes last. With the compressor on at -37.5, a
    // candidate of -20 becomes about -37.6.
    if (FV.CompressorEnabled && t >= FV.CompThreshold)
        t = below(FV.CompThreshold);
    else if (FV.LimiterEnabled && t >= FV.LimThreshold)
        t = below(FV.LimThreshold);
    else if (t > 5)
        t = 5;
    if (t < -80)
        t = -80;
    return t;
}

bool TDynamicsModel::SetComp_Threshold(float v)
{
    // The rule runs before store compares, so a candidate that clamps to the stored value returns
    // false.
    return std::isfinite(v) && store(FV.CompThreshold, CompThresholdRule(v));
}

bool TDynamicsModel::SetLim_Threshold(float v)
{
    return std::isfinite(v) && store(FV.LimThreshold, LimThresholdRule(v));
}

bool TDynamicsModel::SetLineal_Threshold(float v)
{
    return std::isfinite(v) && store(FV.LinealThreshold, LinealThresholdRule(v));
}

bool TDynamicsModel::SetGateNoise_Enabled(bool v)
{
    return store(FV.GateNoiseEnabled, v);
}

bool TDynamicsModel::SetComp_Enabled(bool v)
{
    if (!store(FV.CompressorEnabled, v))
        return false;
    // CompThresholdRule reads only the limiter and linear switches, so this re-applies the same
    // bounds to the stored threshold whether the compressor went on or off.
    FV.CompThreshold = CompThresholdRule(FV.CompThreshold);
    return true;
}

bool TDynamicsModel::SetLimiter_Enabled(bool v)
{
    if (!store(FV.LimiterEnabled, v))
        return false;
    // Only the limiter's own threshold is re-checked. LimThresholdRule reads the compressor and
    // linear switches, not the limiter's.
    FV.LimThreshold = LimThresholdRule(FV.LimThreshold);
    return true;
}

bool TDynamicsModel::SetLineal_Enabled(bool v)
{
    // This is refused outright where the linear region is not allowed. On a real flip, the stored
    // linear threshold is re-run through its rule.
    if (!FV.LinealAllow || !store(FV.LinealEnabled, v))
        return false;
    FV.LinealThreshold = LinealThresholdRule(FV.LinealThreshold);
    return true;
}

bool TDynamicsModel::Load(const TDynamicsValues& in)
{
    // Starts from the current values, so fields that are not taken keep their content and
    // LinealAllow stays the block's own.
    TDynamicsValues v = FV;
    auto take = [](float& field, float value) {
        if (std::isfinite(value))
            field = value;
    };
    // std::max runs before take. A NaN time stays NaN, because the comparison is false and max
    // returns its first argument, so take drops it. -infinity becomes the minimum instead.
    take(v.TAttack, std::max(in.TAttack, MinTAttack));
    take(v.TRelease, std::max(in.TRelease, MinTRelease));
    take(v.Gain, in.Gain);
    take(v.LimThreshold, in.LimThreshold);
    // Only finite ratios are clamped. A non-finite one reaches take unchanged and is dropped
    // there.
    take(v.CompRatio, std::isfinite(in.CompRatio) ? clampRatio(in.CompRatio) : in.CompRatio);
    take(v.CompThreshold, in.CompThreshold);
    take(v.GateNoiseRatio, std::isfinite(in.GateNoiseRatio) ? clampRatio(in.GateNoiseRatio) : in.GateNoiseRatio);
    take(v.LinealThreshold, in.LinealThreshold);
    v.GateNoiseEnabled = in.GateNoiseEnabled;
    v.LimiterEnabled = in.LimiterEnabled;
    v.CompressorEnabled = in.CompressorEnabled;
    // The linear switch is forced off wherever the region is not allowed, whatever the input says.
    v.LinealEnabled = FV.LinealAllow && in.LinealEnabled;
    // The defaulted == compares every field, so the result is false only when nothing differs.
    if (v == FV)
        return false;
    FV = v;
    return true;
}

float TDynamicsModel::MaxLevel() const
{
    // Computed in double, then rounded and capped at 0. With the limiter on at -6 and gain 3, the
    // result is -3. With the limiter off and gain 3, 8 is capped to 0.
    const float top = float(double(FV.LimiterEnabled ? FV.LimThreshold : 5.0f) + double(FV.Gain));
    return std::min(top, 0.0f);
}

TKneePoint TDynamicsModel::getNextThreshold(int k) const
{
    // The low end lies on the line through knee 1, with the gate ratio as its slope (1 when the
    // gate is off), evaluated at CurveLow.
    if (k <= 0) {
        const TKneePoint p1 = getNextThreshold(1);
        const TLine gate = TLine::FromPointSlope(p1.x, p1.y, FV.GateNoiseEnabled ? FV.GateNoiseRatio : 1.0f);
        return {CurveLow, gate.YAt(CurveLow)};
    }
    // Knee 1 is the linear threshold on the identity line when that region is on. Otherwise it
    // falls through to the compressor or later cases.
    if (k < 2 && FV.LinealAllow && FV.LinealEnabled)
        return {FV.LinealThreshold, FV.LinealThreshold};
    // Knees up to 3 are the compressor threshold, on the identity line, while the compressor is
    // on.
    if (FV.CompressorEnabled && k <= 3)
        return {FV.CompThreshold, FV.CompThreshold};
    // The compression line leaves the compressor threshold with slope 1/ratio. For example, a
    // ratio of 4 gives slope 0.25.
    const TLine compression =
        TLine::FromPointSlope(FV.CompThreshold, FV.CompThreshold, float(1.0 / double(FV.CompRatio)));
    if (FV.LimiterEnabled && k < 8) {
        if (!FV.CompressorEnabled)
            return {FV.LimThreshold, FV.LimThreshold};
        // The input at which compression reaches the limiter threshold. If that lies past
        // CurveHigh, the curve ends at CurveHigh on the compression line instead.
        const float x = compression.XAt(FV.LimThreshold);
        if (x <= CurveHigh)
            return {x, FV.LimThreshold};
        return {CurveHigh, compression.YAt(CurveHigh)};
    }
    if (FV.CompressorEnabled) {
        // This top end is reached for k >= 8, or when the limiter is off. An enabled limiter below
        // the compression line's end caps the output.
        float y = compression.YAt(CurveHigh);
        if (FV.LimiterEnabled && FV.LimThreshold < y)
            y = FV.LimThreshold;
        return {CurveHigh, y};
    }
    // With no compressor, the top end is either the identity at CurveHigh or flat at the limiter
    // threshold.
    return {CurveHigh, FV.LimiterEnabled ? FV.LimThreshold : CurveHigh};
}

float TDynamicsModel::GateDragRatio(float x) const
{
    // a is 5 when nothing is enabled, otherwise the first enabled threshold in the order linear,
    // compressor, limiter.
    float a = 5;
    if (FV.LinealAllow && FV.LinealEnabled)
        a = FV.LinealThreshold;
    else if (FV.CompressorEnabled)
        a = FV.CompThreshold;
    else if (FV.LimiterEnabled)
        a = FV.LimThreshold;
    // Floored at 0.01 so that a drag onto or past a neither divides by zero nor flips sign. For
    // example, with the compressor on at -37.5, gain 0 and x = -60, the result is (0 - 37.5 +
    // 80)/22.5, about 1.89.
    const double divisor = std::max(double(a) - double(x), 0.01);
    return float(((double(FV.Gain) + double(a)) + 80.0) / divisor);
}

TDynamicsValues DynamicsFromOldPoints(const TDynamicsValues& current, TKneePoint p0, TKneePoint p1, TKneePoint p2,
                                      float attack, float release)
{
    TDynamicsValues v = current;
    v.TAttack = attack;
    v.TRelease = release;
    // A slope with a zero divisor (or a flat gate segment, as older versions read it) counts as 10.
    float gate = 10;
    if (p1.y != p0.y && p1.x != p0.x)
        gate = float((double(p1.y) - double(p0.y)) / (double(p1.x) - double(p0.x)));
    if (!std::isfinite(gate))
        gate = 10;
    gate = std::clamp(gate, TDynamicsModel::MinRatio, TDynamicsModel::MaxRatio);
    v.GateNoiseRatio = gate;
    // A ratio of 1 leaves the gate off.
    v.GateNoiseEnabled = gate != 1;

    float comp = 10;
    if (p2.y != p1.y)
        comp = float((double(p2.x) - double(p1.x)) / (double(p2.y) - double(p1.y)));
    if (!std::isfinite(comp))
        comp = 10;
    comp = std::clamp(comp, TDynamicsModel::MinRatio, TDynamicsModel::MaxRatio);
    // Both thresholds are taken from the points' output levels. The limiter is always switched on.
    v.CompThreshold = p1.y;
    v.CompRatio = comp;
    v.CompressorEnabled = comp != 1;

    v.LimThreshold = p2.y;
    v.LimiterEnabled = true;
    v.Gain = 0;
    return v;
}
