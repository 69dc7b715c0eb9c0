#pragma once
// The dynamics processor's parameters with their mutual constraints, its transfer curve and the
// chart's drag rules: a model without messages that the dynamics block wraps. All arithmetic is
// single precision, as the units compute it (−10 − 0.1 gives −10.1f).

struct TKneePoint {
    float x = 0; // input level, dB
    float y = 0; // output level before the output gain, dB
    friend bool operator==(const TKneePoint&, const TKneePoint&) = default;
};

struct TDynamicsValues {
    float TAttack = 10;
    float TRelease = 10;
    float Gain = 0;
    float LimThreshold = 5;
    float CompRatio = 1;
    float CompThreshold = -37.5f;
    bool GateNoiseEnabled = false;
    bool LimiterEnabled = false;
    bool CompressorEnabled = false;
    float GateNoiseRatio = 1;
    bool LinealAllow = false;
    bool LinealEnabled = false;
    float LinealThreshold = 0;

    // A new block's values; the linear region moves the default thresholds.
    static TDynamicsValues Initial(bool allowLineal);
    friend bool operator==(const TDynamicsValues&, const TDynamicsValues&) = default;
};

class TDynamicsModel {
public:
    static constexpr float MinTAttack = 2;
    static constexpr float MinTRelease = 1;
    static constexpr float MinRatio = 1;
    static constexpr float MaxRatio = 10;
    // Input level of the curve's ends.
    static constexpr float CurveLow = -90;
    static constexpr float CurveHigh = 24;

    explicit TDynamicsModel(bool allowLineal = false) : FV(TDynamicsValues::Initial(allowLineal)) {}

    const TDynamicsValues& Values() const { return FV; }

    // Each setter clamps by its rule and returns whether the stored value changed; non-finite
    // values change nothing.
    bool SetTAttack(float v);
    bool SetTRelease(float v);
    bool SetGain(float v);
    bool SetLim_Threshold(float v);
    bool SetComp_Ratio(float v);
    bool SetComp_Threshold(float v);
    bool SetGateNoise_Enabled(bool v);
    bool SetLimiter_Enabled(bool v);
    bool SetComp_Enabled(bool v);
    bool SetGateNoise_Ratio(float v);
    // Only where the linear region is allowed.
    bool SetLineal_Enabled(bool v);
    bool SetLineal_Threshold(float v);

    // What a file or a unit's full set gives: values stored as they come, without the cross
    // rules, except that ratios are kept within 1..10, times at their minimums and non-finite
    // values leave the field as it was. The linear switch stays off where it is not allowed, and
    // LinealAllow itself is the block's own. Returns whether anything changed.
    bool Load(const TDynamicsValues& v);

    // The rules, applied to a candidate threshold with the current switches.
    float CompThresholdRule(float t) const;
    float LimThresholdRule(float t) const;
    float LinealThresholdRule(float t) const;

    // (limiter threshold when enabled, else 5) + gain, at most 0 dB.
    float MaxLevel() const;
    // Knee point k of the transfer curve; the polyline through k = 0, 1, 2, 4, 8 is the curve.
    TKneePoint getNextThreshold(int k) const;

    // The gate ratio a drag of the gate handle to input level x asks for (before the setter's
    // clamp): ((gain + a) + 80)/(a − x), a being the first enabled threshold above the gate.
    float GateDragRatio(float x) const;

private:
    TDynamicsValues FV;
};

// Values from a file older than the attribute form: three curve points plus the times. The
// gate and compressor ratios come from the slopes between the points (10 where a slope is
// undefined, within 1..10), the limiter sits at the last point, the gain is 0.
TDynamicsValues DynamicsFromOldPoints(const TDynamicsValues& current, TKneePoint p0, TKneePoint p1, TKneePoint p2,
                                      float attack, float release);
